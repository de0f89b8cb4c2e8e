// A log served by `snaplog serve` on another PC, as a collect Source: its
// record feed (GET /api/feed) over HTTP, or HTTPS with the server's
// certificate verified before anything is sent. The feed is asked for from the
// record the collector reads next, so a restarted collector goes on from
// the database's position; a feed cut off, a server gone or a link that
// stalls (nothing, not even the 5-second "alive", for 15 s) is asked for
// again after a wait that doubles from a quarter second to 30 s.
#pragma once

#include "collect/source.h"
#include "net/client_connection.h"
#include "net/feed_parser.h"
#include "net/socket.h"
#include "net/tls.h"
#include "snaplog/tags.h"

#include <chrono>
#include <optional>
#include <string>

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
    // their addresses.
    HttpSource(std::string url, HttpAddress address, std::string token,
               std::optional<TagFile> tags, std::string token_origin = {}, TlsTrust trust = {});
    ~HttpSource() override;
    HttpSource(const HttpSource&) = delete;
    HttpSource& operator=(const HttpSource&) = delete;

    std::string name() const override { return url_; }
    SourceEvent look() override;
    std::string note() const override { return note_; }
    const LogIdentity& identity() const override { return identity_; }
    std::vector<ColumnView> columns() const override { return columns_; }
    std::uint64_t record_count() const override { return count_; }
    std::size_t read(std::uint64_t from, std::size_t max, std::vector<unsigned char>& out) override;
    void wait(std::chrono::milliseconds limit) override;

private:
    using Clock = std::chrono::steady_clock;

    // Opens the feed from record `from` and waits (up to a few seconds) for
    // its start. False when it could not (the reason in note_, a retry set).
    bool open_feed(std::uint64_t from);
    void close_feed(const std::string& why);
    // Takes what has come on the feed, waiting up to `limit` for some.
    void pump(std::chrono::milliseconds limit);
    void take(const FeedEvent& event);
    // Takes `log` as the log now served: true when it is another than before.
    bool take_log(const FeedLog& log);
    std::uint64_t window_end() const;

    std::string url_;
    HttpAddress address_;
    std::string token_;
    std::string token_origin_;
    std::optional<TagFile> tags_;
    TlsTrust trust_;

    ClientConnection connection_;
    std::optional<FeedParser> parser_;
    std::string head_;      // the answer's head until it is whole
    bool in_body_ = false;
    bool started_ = false;  // the open feed's start line came
    Clock::time_point last_bytes_;
    Clock::time_point retry_at_;
    std::chrono::milliseconds backoff_{250};

    bool has_log_ = false;   // identity_ holds a log with its first record
    bool new_log_ = false;   // to be told at the next look
    bool waiting_ = true;
    std::optional<FeedLog> pending_; // a replacement named by the feed's end
    std::string note_;
    LogIdentity identity_;
    std::vector<ColumnView> columns_;
    std::uint64_t count_ = 0;
    std::uint64_t told_count_ = 0;

    // The records received and not yet read past, [window_first_,
    // window_end()), lie in window_[window_start_, end): what is read past is
    // dropped from the front only once it is half the buffer, so that a read
    // moves no more than it takes.
    std::uint64_t window_first_ = 0;
    std::vector<unsigned char> window_;
    std::size_t window_start_ = 0;
    std::size_t window_bytes() const { return window_.size() - window_start_; }
    void clear_window() {
        window_.clear();
        window_start_ = 0;
    }
};

} // namespace snaplog::cli
