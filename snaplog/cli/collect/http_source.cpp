// A collect Source over serve's record feed.
#include "collect/http_source.h"

#include "net/token.h"
#include "snaplog/column_view.h"
#include "snaplog/little_endian.h"
#include "snaplog/reader.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <thread>

namespace snaplog::cli {

namespace {

using namespace std::chrono_literals;

// A from= past any log: the feed then gives its start and alive lines only.
constexpr std::uint64_t identity_only = std::uint64_t{1} << 62;
constexpr auto connect_within = 3s;
constexpr auto start_within = 5s;
constexpr auto stall_after = 15s;   // three alive lines missed
constexpr auto read_within = 2s;    // for records a read asks for
constexpr auto longest_wait = 30s;
constexpr std::size_t window_cap = 8 * 1024 * 1024; // two of the collector's batches
constexpr std::size_t max_answer_head = 8192;

// The columns of a log known by its identity: its header and address block
// read as a log of no records, from a file of a moment's life.
std::vector<ColumnView> columns_of(const LogIdentity& identity, const TagFile* tags) {
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / ("snaplog-feed-" + random_token().substr(0, 16) + ".bin");
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(identity.header.data()),
                  static_cast<std::streamsize>(identity.header.size()));
        out.write(reinterpret_cast<const char*>(identity.address_block.data()),
                  static_cast<std::streamsize>(identity.address_block.size()));
    }
    std::vector<ColumnView> columns;
    try {
        const Log log = Log::open(file);
        columns = column_views(log, tags, {}).columns;
    } catch (const Error&) {
    }
    std::error_code ec;
    fs::remove(file, ec);
    return columns;
}

} // namespace

std::optional<HttpAddress> parse_http_url(const std::string& url) {
    HttpAddress a;
    std::string rest;
    if (url.compare(0, 7, "http://") == 0) {
        rest = url.substr(7);
    } else if (url.compare(0, 8, "https://") == 0) {
        rest = url.substr(8);
        a.tls = true;
        a.port = 443;
    } else {
        return std::nullopt;
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    if (rest.empty() || rest.find('/') != std::string::npos || rest.find('@') != std::string::npos) {
        return std::nullopt;
    }
    std::string port;
    if (rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) {
            return std::nullopt;
        }
        a.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') {
                return std::nullopt;
            }
            port = rest.substr(close + 2);
        }
    } else {
        const std::size_t colon = rest.find(':');
        a.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
        }
    }
    if (a.host.empty()) {
        return std::nullopt;
    }
    if (!port.empty() || rest.back() == ':') {
        const auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), a.port);
        if (port.empty() || ec != std::errc{} || p != port.data() + port.size() || a.port < 1 ||
            a.port > 65535) {
            return std::nullopt;
        }
    }
    return a;
}

HttpSource::HttpSource(std::string url, HttpAddress address, std::string token,
                       std::optional<TagFile> tags, std::string token_origin, TlsTrust trust)
    : url_(std::move(url)), address_(std::move(address)), token_(std::move(token)),
      token_origin_(std::move(token_origin)), tags_(std::move(tags)), trust_(std::move(trust)),
      retry_at_(Clock::now()) {}

HttpSource::~HttpSource() = default;

std::uint64_t HttpSource::window_end() const {
    return window_first_ + (has_log_ ? window_bytes() / identity_.record_size() : 0);
}

void HttpSource::close_feed(const std::string& why) {
    connection_.close();
    parser_.reset();
    clear_window();
    if (!why.empty()) {
        waiting_ = true;
        note_ = fmt::format("{}; asking again in {:g} s", why,
                            std::chrono::duration<double>(backoff_).count());
        retry_at_ = Clock::now() + backoff_;
        backoff_ = std::min<std::chrono::milliseconds>(backoff_ * 2, longest_wait);
    }
}

bool HttpSource::open_feed(std::uint64_t from) {
    close_feed("");
    try {
        connection_ = ClientConnection::open(address_.host, address_.port, address_.tls, trust_,
                                             connect_within);
    } catch (const TlsError& e) {
        close_feed(fmt::format("{}:{}: {}", address_.host, address_.port, e.what()));
        return false;
    } catch (const std::exception& e) {
        close_feed(fmt::format("cannot reach {}:{}: {}", address_.host, address_.port, e.what()));
        return false;
    }
    const std::string host = address_.host.find(':') != std::string::npos
                                 ? "[" + address_.host + "]"
                                 : address_.host;
    std::string request = fmt::format("GET /api/feed?from={} HTTP/1.1\r\nHost: {}:{}\r\n", from,
                                      host, address_.port);
    if (!token_.empty()) {
        request += "Authorization: Bearer " + token_ + "\r\n";
    }
    request += "\r\n";
    if (!connection_.send_all(request, connect_within)) {
        close_feed("the request could not be sent");
        return false;
    }
    parser_.emplace(from);
    head_.clear();
    in_body_ = false;
    started_ = false;
    window_first_ = from;
    last_bytes_ = Clock::now();
    const auto until = Clock::now() + start_within;
    while (connection_.is_open() && !started_ && Clock::now() < until) {
        pump(100ms);
    }
    if (connection_.is_open() && !started_) {
        close_feed("no feed came in time");
    }
    return started_ && connection_.is_open();
}

void HttpSource::pump(std::chrono::milliseconds limit) {
    if (!connection_.is_open()) {
        return;
    }
    std::vector<PollItem> item(1);
    item[0].fd = connection_.fd();
    item[0].want_read = !connection_.wants_write();
    item[0].want_write = connection_.wants_write();
    if (window_bytes() >= window_cap) {
        last_bytes_ = Clock::now(); // not read for now: no stall
        return;
    }
    if (!connection_.pending() &&
        (!poll_sockets(item, static_cast<int>(limit.count())) ||
         !(item[0].readable || item[0].writable))) {
        if (Clock::now() - last_bytes_ > stall_after) {
            close_feed("the feed stalled (nothing for 15 s)");
        }
        return;
    }
    char buffer[64 * 1024];
    while (connection_.is_open() && window_bytes() < window_cap) {
        const long n = connection_.receive_some(buffer, sizeof buffer);
        if (n == io_would_block) {
            return;
        }
        if (n <= 0) {
            close_feed("the feed was cut off");
            return;
        }
        last_bytes_ = Clock::now();
        std::string_view bytes(buffer, static_cast<std::size_t>(n));
        std::string body;
        if (!in_body_) {
            head_.append(bytes);
            const std::size_t end = head_.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (head_.size() > max_answer_head) {
                    close_feed("the server's answer is not HTTP");
                }
                continue;
            }
            const std::string status = head_.substr(0, head_.find("\r\n"));
            if (status.compare(0, 12, "HTTP/1.1 200") != 0) {
                const bool refused = status.find(" 401 ") != std::string::npos;
                close_feed(!refused ? "the server answers " + status.substr(0, 64)
                           : token_.empty()
                               ? "the server wants its token (401): give --token-file or "
                                 "SNAPLOG_TOKEN"
                               : "the server refused the token " +
                                     (token_origin_.empty() ? "given" : token_origin_) +
                                     " (401): it is not the one in serve's --token-file");
                return;
            }
            body = head_.substr(end + 4);
            head_.clear();
            in_body_ = true;
            bytes = body;
        }
        try {
            for (const FeedEvent& e : parser_->take(bytes)) {
                take(e);
                if (!connection_.is_open()) {
                    return;
                }
            }
        } catch (const FeedError& e) {
            close_feed(e.what());
            return;
        }
    }
}

bool HttpSource::take_log(const FeedLog& log) {
    LogIdentity identity;
    identity.header = log.header;
    identity.address_block = log.address_block;
    for (const std::uint32_t w : *log.first) {
        append_le32(identity.first_record, w);
    }
    if (has_log_ && identity.key() == identity_.key()) {
        count_ = std::max(count_, log.records);
        return false;
    }
    identity_ = std::move(identity);
    columns_ = columns_of(identity_, tags_ ? &*tags_ : nullptr);
    has_log_ = true;
    count_ = log.records;
    clear_window();
    return true;
}

void HttpSource::take(const FeedEvent& e) {
    switch (e.kind) {
    case FeedEvent::Kind::start:
        started_ = true;
        backoff_ = 250ms;
        if (!e.log.first) {
            waiting_ = true;
            note_ = "the served log holds no record yet";
            return;
        }
        if (take_log(e.log)) {
            new_log_ = true;
        }
        waiting_ = false;
        note_.clear();
        return;
    case FeedEvent::Kind::record:
        if (!has_log_ || e.words.size() != identity_.columns() + 1) {
            close_feed("a record of another log");
            return;
        }
        if (window_bytes() == 0) {
            clear_window();
            window_first_ = e.number;
        }
        {
            const std::size_t at = window_.size();
            window_.resize(at + 4 * e.words.size());
            unsigned char* p = window_.data() + at;
            for (const std::uint32_t w : e.words) {
                store_le32(p, w);
                p += 4;
            }
        }
        count_ = std::max(count_, e.number + 1);
        return;
    case FeedEvent::Kind::alive:
        if (has_log_) {
            count_ = std::max(count_, e.number);
        } else if (e.number > 0) {
            close_feed(""); // the log has its first record now: ask again at once
            retry_at_ = Clock::now();
        }
        return;
    case FeedEvent::Kind::end:
        if (e.reason == "replaced") {
            pending_ = e.log;
            close_feed("");
            retry_at_ = Clock::now();
        } else if (e.reason == "unreadable") {
            close_feed("the server has no readable log: " + e.why);
        } else {
            close_feed("the server stops");
        }
        return;
    }
}

SourceEvent HttpSource::look() {
    if (connection_.is_open()) {
        pump(0ms);
    }
    if (pending_) {
        const FeedLog log = std::move(*pending_);
        pending_.reset();
        if (log.first) {
            if (take_log(log)) {
                new_log_ = true;
            }
            waiting_ = false;
        } else {
            has_log_ = false;
            waiting_ = true;
            note_ = "replaced by a log that holds no record yet";
        }
    }
    if (!connection_.is_open() && Clock::now() >= retry_at_) {
        open_feed(identity_only);
    }
    if (new_log_) {
        new_log_ = false;
        told_count_ = count_;
        note_.clear();
        return SourceEvent::new_log;
    }
    if (waiting_ || !has_log_) {
        return SourceEvent::waiting;
    }
    if (count_ > told_count_) {
        told_count_ = count_;
        return SourceEvent::grown;
    }
    return SourceEvent::same;
}

std::size_t HttpSource::read(std::uint64_t from, std::size_t max, std::vector<unsigned char>& out) {
    if (!has_log_) {
        throw SourceError(url_ + ": no log is served now");
    }
    if (from >= count_ || max == 0) {
        return 0;
    }
    const std::size_t size = identity_.record_size();
    if (!connection_.is_open() || from < window_first_ || from > window_end()) {
        if (!open_feed(from)) {
            throw SourceError(url_ + ": " + note_);
        }
    }
    if (new_log_) {
        throw SourceError(url_ + ": the served log was replaced");
    }
    // Waits for the first record asked for; then takes in what goes on
    // coming, up to `max` records (a whole batch for the store, not the few
    // that happened to be in) or as many as the log is known to hold.
    const std::uint64_t want =
        std::min<std::uint64_t>({from + max, count_, window_first_ + window_cap / size});
    const auto until = Clock::now() + read_within;
    while (window_end() < want && connection_.is_open() && Clock::now() < until) {
        const std::uint64_t had = window_end();
        pump(100ms);
        if (had > from && window_end() == had) {
            break; // nothing more for now: the records there are go
        }
    }
    if (from < window_first_ || from >= window_end()) {
        return 0;
    }
    const std::uint64_t n = std::min<std::uint64_t>({max, window_end() - from, count_ - from});
    const auto start =
        static_cast<std::ptrdiff_t>(window_start_ + (from - window_first_) * size);
    out.insert(out.end(), window_.begin() + start,
               window_.begin() + start + static_cast<std::ptrdiff_t>(n * size));
    // What lies before the record before `from` will not be asked for again.
    if (from > window_first_ + 1) {
        const std::uint64_t drop = from - 1 - window_first_;
        window_start_ += static_cast<std::size_t>(drop * size);
        window_first_ += drop;
        if (window_start_ >= window_.size() / 2) {
            window_.erase(window_.begin(),
                          window_.begin() + static_cast<std::ptrdiff_t>(window_start_));
            window_start_ = 0;
        }
    }
    return static_cast<std::size_t>(n);
}

void HttpSource::wait(std::chrono::milliseconds limit) {
    if (connection_.is_open()) {
        pump(limit);
    } else {
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
            limit, std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::max(retry_at_ - Clock::now(), Clock::duration::zero()))));
    }
}

} // namespace snaplog::cli
