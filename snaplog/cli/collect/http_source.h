// A log served by `snaplog serve` on another PC, as a collect Source: its
// record feed (GET /api/feed) over HTTP, or HTTPS with the server's
// certificate verified before anything is sent, read on a thread of the source's
// own so that a server that hangs, drips or floods holds up no other source.
// One feed a log: it is asked for from the record before the one the
// collector reads next, and the feed's start line tells which log it is; the
// log is told to the collector once the feed has brought a record of it, so
// that a server that names a log and sends none of it registers nothing. The feed is a witness, not an authority: what its lines say is
// checked (FeedParser) before anything of it is believed. A feed cut off, a
// server gone or refused, or a link that stalls (nothing, not even the
// 5-second "alive", for 15 s; records the server says it has that do not
// come for 15 s; alive lines sent faster than a server sends them) is asked
// for again after a wait that doubles from a quarter second to 30 s and goes
// back to a quarter second only once records have come.
#pragma once

#include "collect/source.h"
#include "net/client_connection.h"
#include "net/feed_parser.h"
#include "net/socket.h"
#include "net/tls.h"
#include "snaplog/tags.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace snaplog::cli {

struct HttpAddress {
    std::string host;
    int port = 80;
    bool tls = false; // https://
};

// The host and port of "http://HOST[:PORT][/]" or "https://HOST[:PORT][/]"
// (port 80 and 443 when not given), or nullopt when `url` is not of that
// form (a path, another scheme, a port out of range).
std::optional<HttpAddress> parse_http_url(const std::string& url);

class HttpSource final : public Source {
public:
    // The feed at `url` (parse_http_url's form), with `token` as its bearer
    // token (none when empty), which came from `token_origin` ("in FILE", "of
    // SNAPLOG_TOKEN": the server's refusal names it), over https:// trusting
    // as `trust` says; its columns take the tags of `tags` when given, else
    // those of the tag file the server applies (sent with the log), else
    // their addresses. Nothing is asked for before the first look.
    HttpSource(std::string url, HttpAddress address, std::string token,
               std::optional<TagFile> tags, std::string token_origin = {}, TlsTrust trust = {});
    ~HttpSource() override;
    HttpSource(const HttpSource&) = delete;
    HttpSource& operator=(const HttpSource&) = delete;

    std::string name() const override { return url_; }
    SourceEvent look() override;
    std::string note() const override { return told_note_; }
    const LogIdentity& identity() const override { return identity_; }
    std::vector<ColumnView> columns() const override { return columns_; }
    std::uint64_t record_count() const override { return told_count_; }
    std::size_t read(std::uint64_t from, std::size_t max, std::vector<unsigned char>& out) override;
    void expect(std::uint64_t next) override;
    void watch(Wakeup* wakeup) override { wakeup_ = wakeup; }
    void leave() override;

private:
    using Clock = std::chrono::steady_clock;

    // The reading thread and its steps (all but run() with mutex_ held).
    void run();
    void open_feed(std::unique_lock<std::mutex>& lock);
    void close_feed(const std::string& why);
    void pump(std::unique_lock<std::mutex>& lock);
    void take_bytes(std::string_view bytes);
    void take(const FeedEvent& event);
    // Takes `log` as the log now served: a new generation when it is another.
    void take_log(const FeedLog& log);
    // True when the collector wants records the open feed will not bring.
    bool feed_misses_want() const;
    std::uint64_t window_end() const;
    std::size_t window_cap() const;
    void ring();

    // Set once, read by both threads.
    const std::string url_;
    const HttpAddress address_;
    const std::string token_;
    const std::string token_origin_;
    const std::optional<TagFile> tags_;
    const TlsTrust trust_;
    Wakeup* wakeup_ = nullptr;

    // The collector's side: what the last look told.
    LogIdentity identity_;
    std::vector<ColumnView> columns_;
    std::uint64_t told_count_ = 0;
    std::uint64_t told_generation_ = 0;
    std::uint64_t told_tags_ = 0;
    std::string told_note_;

    std::thread thread_;
    std::atomic<bool> quit_{false};
    mutable std::mutex mutex_;
    std::condition_variable room_; // the collector took records, or wants others

    // Shared, under mutex_.
    bool answered_ = false;       // the first feed started, or failed
    bool has_log_ = false;        // the served log (generation_) holds a first record
    bool confirmed_ = false;      // and its feed brought a record (or owes none)
    bool waiting_ = true;         // no feed of a log with records now
    std::uint64_t generation_ = 0; // counts the logs served, one up for each other log
    LogIdentity served_;          // the log of generation_
    std::vector<ColumnView> served_columns_;
    std::uint64_t tags_generation_ = 0; // one up each time the served log's tags change
    std::string tags_note_;             // whence they came, as of the last change
    std::uint64_t count_ = 0;     // its records, as the server says and sends them
    std::string note_;
    std::string reason_;          // the failure note_ tells, while it lasts
    std::uint64_t want_ = 0;      // the record the collector reads next
    std::uint64_t want_generation_ = 0; // the log want_ is of
    // The records received: [window_first_, window_end()), kept from
    // window_[window_start_] on; what is read past is dropped from the
    // front only once it is half the buffer, so that a read moves no more
    // than it takes.
    std::uint64_t window_first_ = 0;
    std::vector<unsigned char> window_;
    std::size_t window_start_ = 0;
    std::size_t window_bytes() const { return window_.size() - window_start_; }
    void clear_window() {
        window_.clear();
        window_start_ = 0;
    }

    // The reading thread's own.
    std::unique_ptr<ClientConnection> connection_;
    std::optional<FeedParser> parser_;
    std::string head_;      // the answer's head until it is whole
    bool in_body_ = false;
    bool started_ = false;  // the open feed's start line came
    bool records_came_ = false; // the open feed brought a record
    Clock::time_point opened_at_;
    Clock::time_point last_life_;   // the last sign that the feed moves
    Clock::time_point alive_since_; // the start of the alive lines counted
    std::uint64_t alive_lines_ = 0; // alive lines since the start or the last record
    Clock::time_point retry_at_;
    std::chrono::milliseconds backoff_;
};

} // namespace snaplog::cli
