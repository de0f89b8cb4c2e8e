// A collect Source over serve's record feed, read on a thread of its own.
#include "collect/http_source.h"

#include "net/http_head.h"
#include "shared/stop_request.h"
#include "snaplog/column_view.h"
#include "snaplog/little_endian.h"
#include "snaplog/reader.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>

namespace snaplog::cli {

namespace {

using namespace std::chrono_literals;

constexpr auto connect_within = 3s;
// Counted from opened_at_ until the start line has been taken, so it covers the answer's head as
// well as the first line of the feed.
constexpr auto start_within = 5s;
constexpr auto stall_after = 15s; // three alive lines missed
constexpr auto first_wait = 250ms;
constexpr auto longest_wait = 30s;
constexpr auto tick = 100ms;      // the longest the reading thread is deaf to a stop
constexpr std::size_t window_least = 1024 * 1024; // records held a source
// Tested before each receive of up to 64 KiB, so one round can take in just under 320 KiB.
constexpr std::size_t read_budget = 256 * 1024;   // bytes taken in before a look round
constexpr std::size_t max_answer_head = 8192;
// A server sends an alive line after 5 s without records; these many more
// than one a second, with no record between, are a feed that only pretends.
constexpr std::uint64_t alive_allowance = 8;

// Whether two lists of columns show alike (names, units, readings, scaling).
bool same_columns(const std::vector<ColumnView>& a, const std::vector<ColumnView>& b) {
    // The four-iterator form also compares the lengths, so a list that is only the beginning of
    // the other counts as different.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const ColumnView& x, const ColumnView& y) {
                          return x.address == y.address && x.name == y.name && x.unit == y.unit &&
                                 x.kind == y.kind && x.bit == y.bit && x.scale == y.scale &&
                                 x.offset == y.offset && x.decimals == y.decimals &&
                                 x.tagged == y.tagged;
                      });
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
    // One closing slash is dropped. A second one stays in `rest` and is refused below as a path.
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    if (rest.empty() || rest.find('/') != std::string::npos || rest.find('@') != std::string::npos) {
        return std::nullopt;
    }
    std::string port;
    // A bracketed IPv6 address has colons of its own, so the port's colon is looked for only right
    // after the bracket. The brackets are left out of the host; open_feed puts them back for the
    // Host line.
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
        // The first colon ends the host, so an IPv6 address without brackets fails: "::1" leaves
        // the host empty, and "fe80::1" leaves ":1" as the port, which is no number.
        const std::size_t colon = rest.find(':');
        a.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
        }
    }
    if (a.host.empty()) {
        return std::nullopt;
    }
    // The second test catches "host:", where a colon is given with nothing after it. With no colon
    // at all the scheme's default port stands.
    if (!port.empty() || rest.back() == ':') {
        // The parse must use up the whole text: "80x" stops at the x and is refused, as is a
        // number too large for an int.
        const auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), a.port);
        if (port.empty() || ec != std::errc{} || p != port.data() + port.size() || a.port < 1 ||
            a.port > 65535) {
            return std::nullopt;
        }
    }
    return a;
}

// No thread is started here; the first look() does that. With retry_at_ set to now, the first
// connection is tried without a wait.
HttpSource::HttpSource(std::string url, HttpAddress address, std::string token,
                       std::optional<TagFile> tags, std::string token_origin, TlsTrust trust)
    : url_(std::move(url)), address_(std::move(address)), token_(std::move(token)),
      token_origin_(std::move(token_origin)), tags_(std::move(tags)), trust_(std::move(trust)),
      retry_at_(Clock::now()), backoff_(first_wait) {}

HttpSource::~HttpSource() {
    leave();
}

// Must be called without mutex_ held, since the join waits for a thread that needs it to finish.
// The flag stays set, so a later look() starts no new thread, and a second call finds nothing to
// join. The destructor relies on this, because destroying a std::thread that is still joinable
// ends the program.
void HttpSource::leave() {
    quit_ = true;
    room_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Room for two records at least, the one before the wanted and the wanted one, however large a
// record is: records of 800 KiB give 1600 KiB rather than 1 MiB.
std::size_t HttpSource::window_cap() const {
    return std::max(window_least, 2 * served_.record_size());
}

// One past the last record held. It is worked out from the byte count, so the window must hold
// whole records without gaps. Without a log there is no record size to divide by.
std::uint64_t HttpSource::window_end() const {
    return window_first_ + (has_log_ ? window_bytes() / served_.record_size() : 0);
}

void HttpSource::ring() {
    if (wakeup_ != nullptr) {
        wakeup_->ring();
    }
}

// want_generation_ is 0 as well at this point, so open_feed takes this number for the first feed.
// Once a log is known, only read() moves want_.
void HttpSource::expect(std::uint64_t next) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (generation_ == 0) {
        want_ = next; // for the first feed, whichever log it brings
    }
}

// A want_ noted for another log says nothing about this feed, nor is a feed judged before its
// start line. With an empty window the oldest record still to be had is the parser's next one.
bool HttpSource::feed_misses_want() const {
    if (!has_log_ || !started_ || !parser_ || want_generation_ != generation_) {
        return false;
    }
    const std::uint64_t next = parser_->next();
    const std::uint64_t first = window_bytes() > 0 ? window_first_ : next;
    if (want_ < first) {
        // With records of 100 bytes and a 1 MiB window, a gap of more than 41943 records is worth
        // a new request; a smaller one is read through and dropped in take().
        return true;
    }
    // Far ahead: asked for from there rather than read through.
    return want_ > next && (want_ - next) > 4 * window_cap() / served_.record_size();
}

// With an empty `why` only the connection goes: no note, no longer wait, and the caller sets
// retry_at_ itself. With a reason the retry is planned here. Either way the window stays, so
// read() can go on handing out what has arrived until open_feed clears it.
void HttpSource::close_feed(const std::string& why) {
    connection_.reset();
    parser_.reset();
    if (why.empty()) {
        return;
    }
    answered_ = true;
    waiting_ = true;
    // Named once for as long as the same reason lasts, not at every try.
    if (why != reason_) {
        reason_ = why;
        note_ = fmt::format("{}; asking again in {:g} s", why,
                            std::chrono::duration<double>(backoff_).count());
    }
    // The present wait is used before it is doubled, so failures in a row wait 0.25, 0.5, 1, 2, 4,
    // 8, 16 and then 30 s.
    retry_at_ = Clock::now() + backoff_;
    backoff_ = std::min<std::chrono::milliseconds>(backoff_ * 2, longest_wait);
    ring();
}

// Called and left with the lock held, but connecting and sending are done without it, so that
// look() and read() do not wait for the network. The outcome stays in locals until the lock is
// back.
void HttpSource::open_feed(std::unique_lock<std::mutex>& lock) {
    // A want_ of an earlier log does not carry over: the new log is asked for from record 0. For
    // the same log, want_ 500 asks from 499.
    const std::uint64_t want = generation_ == 0 || want_generation_ == generation_ ? want_ : 0;
    // From the record before the one wanted: the collector compares it with
    // the stored one when it takes up a known log.
    const std::uint64_t from = want > 0 ? want - 1 : 0;
    lock.unlock();
    std::unique_ptr<ClientConnection> connection;
    std::string failed;
    try {
        connection = std::make_unique<ClientConnection>(ClientConnection::open(
            address_.host, address_.port, address_.tls, trust_, connect_within, &quit_));
        const std::string host = address_.host.find(':') != std::string::npos
                                     ? "[" + address_.host + "]"
                                     : address_.host;
        std::string request = fmt::format("GET /api/feed?from={} HTTP/1.1\r\nHost: {}:{}\r\n",
                                          from, host, address_.port);
        if (!token_.empty()) {
            request += "Authorization: Bearer " + token_ + "\r\n";
        }
        request += "\r\n";
        if (!connection->send_all(request, connect_within, quit_)) {
            failed = "the request could not be sent";
        }
    } catch (const TlsError& e) {
        // The certificate's reason: nothing was sent.
        failed = fmt::format("{}:{}: {}", address_.host, address_.port, e.what());
    } catch (const std::exception& e) {
        failed = fmt::format("cannot reach {}:{}: {}", address_.host, address_.port, e.what());
    }
    lock.lock();
    if (!failed.empty()) {
        connection.reset();
        close_feed(failed);
        return;
    }
    connection_ = std::move(connection);
    // Everything that belongs to one feed starts anew here, the window too, since the new feed
    // counts from `from`. want_ may have moved while the lock was off; feed_misses_want settles
    // that once the feed has started.
    parser_.emplace(from);
    head_.clear();
    in_body_ = false;
    started_ = false;
    records_came_ = false;
    opened_at_ = last_life_ = alive_since_ = Clock::now();
    alive_lines_ = 0;
    clear_window();
    window_first_ = from;
}

// Each turn does one thing: wait for the retry, connect, drop a feed that cannot serve the
// collector, pause on a full window, or pump. The lock is released inside the waits, open_feed and
// pump, and no wait on room_ lasts longer than a tick, so a stop is noticed even without a notify.
void HttpSource::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_ && !stop_requested()) {
        if (!connection_) {
            const auto now = Clock::now();
            if (now < retry_at_) {
                room_.wait_for(lock, std::min<Clock::duration>(retry_at_ - now, tick));
            } else {
                open_feed(lock);
            }
        } else if (feed_misses_want()) {
            // Not a failure: the collector only wants another place in the log, so there is no
            // note and the new feed is asked for at once.
            close_feed("");
            retry_at_ = Clock::now();
        } else if (has_log_ && window_bytes() >= window_cap()) {
            last_life_ = Clock::now(); // not read for now: no stall
            // While the socket is left unread, TCP holds the server back. read() notifies room_
            // when it drops records.
            room_.wait_for(lock, tick);
        } else {
            pump(lock);
        }
    }
    close_feed("");
}

// One round: receive and parse without the lock, then apply the events under it, then judge
// whether the feed is still alive. The parser can be used unlocked because look(), read() and
// expect() never touch it.
void HttpSource::pump(std::unique_lock<std::mutex>& lock) {
    // The connection is this thread's alone: only it opens and closes it.
    ClientConnection* const c = connection_.get();
    lock.unlock();
    // Reading and parsing are the thread's own: the collector's calls go on
    // meanwhile.
    std::string bytes;
    bool cut = false;
    std::vector<PollItem> item(1);
    item[0].fd = c->fd();
    // Exactly one direction is polled: while the connection wants to write, readability is not
    // waited for.
    item[0].want_read = !c->wants_write();
    item[0].want_write = c->wants_write();
    // When pending() is true the poll is skipped, and the round goes straight to receiving.
    if (c->pending() || (poll_sockets(item, static_cast<int>(tick.count())) &&
                         (item[0].readable || item[0].writable))) {
        char buffer[64 * 1024];
        while (bytes.size() < read_budget) {
            const long n = c->receive_some(buffer, sizeof buffer);
            // Tested before n <= 0, so that having no more bytes for now is not taken for the end
            // of the connection.
            if (n == io_would_block) {
                break;
            }
            if (n <= 0) {
                // Only noted here. The bytes that came before the cut are still parsed and their
                // records kept.
                cut = true;
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    std::vector<FeedEvent> events;
    std::string fault;
    std::string_view body = bytes;
    std::string rest;
    if (!bytes.empty() && !in_body_) {
        // The head is gathered over rounds and searched as a whole, so a blank line split between
        // two receives is found. Until then nothing goes to the parser.
        head_.append(bytes);
        body = {};
        const std::size_t end = head_.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (head_.size() > max_answer_head) {
                fault = "the server's answer is not HTTP";
            }
        } else {
            const std::string status = head_.substr(0, head_.find("\r\n"));
            const std::optional<int> code = response_status(status);
            // A status line that yields no code compares unequal to 200 too, and so ends as "the
            // server answers ...".
            if (code != 200) {
                const bool refused = code == 401;
                fault = !refused ? "the server answers " + status.substr(0, 64)
                        : token_.empty()
                            ? "the server wants its token (401): give --token-file or "
                              "SNAPLOG_TOKEN"
                            : "the server refused the token " +
                                  (token_origin_.empty() ? "given" : token_origin_) +
                                  " (401): it is not the one in serve's --token-file";
            } else {
                // Bytes after the blank line already belong to the feed. They are copied because
                // `body` is only a view and head_ is cleared below.
                rest = head_.substr(end + 4);
                body = rest;
                in_body_ = true;
            }
            head_.clear();
        }
    }
    if (fault.empty() && !body.empty()) {
        try {
            // If the parser throws, `events` stays empty: nothing from this round's bytes is
            // applied.
            events = parser_->take(body);
        } catch (const FeedError& e) {
            fault = e.what();
        }
    }
    lock.lock();
    if (connection_.get() != c) {
        return;
    }
    bool news = false;
    for (const FeedEvent& e : events) {
        take(e);
        news = news || e.kind != FeedEvent::Kind::alive;
        // take() may have closed the feed, and parser_ with it. The events left must not be
        // applied, as take() reads parser_.
        if (connection_.get() != c) {
            break;
        }
    }
    if (news) {
        ring();
    }
    // The feed was closed by one of its own events, which has already set retry_at_; the checks
    // below would plan the retry a second time.
    if (connection_.get() != c) {
        return;
    }
    const auto now = Clock::now();
    // A fault goes first, so that a server that answers an error and hangs up is reported by its
    // answer and not as a cut.
    if (!fault.empty()) {
        close_feed(fault);
    } else if (cut) {
        close_feed("the feed was cut off");
    } else if (!started_ && now - opened_at_ > start_within) {
        close_feed(in_body_ ? "no feed came in time" : "no answer came in time");
    } else if (now - last_life_ > stall_after) {
        close_feed(records_came_ || count_ <= parser_->next()
                       ? "the feed stalled (nothing for 15 s)"
                       : "the feed stalled (records it has did not come for 15 s)");
    }
}

void HttpSource::take_log(const FeedLog& log) {
    // Tags given to the collector go before those the server applies.
    const TagFile* tags = tags_ ? &*tags_ : log.tags ? &*log.tags : nullptr;
    std::vector<ColumnView> columns =
        column_views(log.identity.address_block, url_, tags, {}).columns;
    // The same log after a reconnect: generation and window stay, so the collector goes on where
    // it was, and the count never falls.
    if (has_log_ && log.identity.key() == served_.key()) {
        count_ = std::max(count_, log.records);
        // The resulting columns are compared, not the tag files, so a change that shows nowhere in
        // them is not reported.
        if (!same_columns(columns, served_columns_)) {
            served_columns_ = std::move(columns);
            ++tags_generation_;
            tags_note_ = log.tags ? "the server's tag file " + log.tags->name + " changed"
                                  : "the server applies no tag file now";
        }
        return;
    }
    served_ = log.identity;
    served_columns_ = std::move(columns);
    has_log_ = true;
    // look() holds the new log back until a record confirms it, and read() returns 0 until look()
    // has told it.
    confirmed_ = false;
    count_ = log.records;
    ++generation_;
    clear_window();
    window_first_ = parser_ ? parser_->next() : 0;
}

void HttpSource::take(const FeedEvent& e) {
    const auto now = Clock::now();
    switch (e.kind) {
    case FeedEvent::Kind::start:
        started_ = true;
        answered_ = true;
        last_life_ = alive_since_ = now;
        alive_lines_ = 0;
        if (!e.log.has_first()) {
            has_log_ = false;
            waiting_ = true;
            note_ = "the served log holds no record yet";
            return;
        }
        take_log(e.log);
        waiting_ = false;
        note_.clear();
        // For example a feed asked for from record 500 of a log that holds 500.
        if (e.log.records <= parser_->next()) {
            confirmed_ = true; // it owes no record: nothing to wait for
        }
        return;
    case FeedEvent::Kind::record: {
        if (!has_log_) {
            close_feed("a record of a log that holds none");
            return;
        }
        records_came_ = true;
        confirmed_ = true;
        // Reset by a record and not by a start line, so a server that starts feeds and drops them
        // meets growing waits. With reason_ cleared, the same failure is noted again if it
        // returns.
        backoff_ = first_wait;
        reason_.clear();
        last_life_ = alive_since_ = now;
        alive_lines_ = 0;
        count_ = std::max(count_, e.number + 1);
        // Records before the one before the wanted one are not kept.
        const std::uint64_t keep = want_generation_ == generation_ && want_ > 0 ? want_ - 1 : 0;
        // With want_ 500, record 498 is dropped and 499 kept. Moving window_first_ past the
        // dropped one keeps the window's numbers in step with the feed.
        if (e.number < keep) {
            clear_window();
            window_first_ = e.number + 1;
            return;
        }
        if (window_bytes() == 0) {
            clear_window();
            window_first_ = e.number;
        }
        const std::size_t at = window_.size();
        // Four bytes a word, little-endian on every machine. Together they must make up
        // record_size(), by which the window's numbers are worked out.
        window_.resize(at + 4 * e.words.size());
        unsigned char* p = window_.data() + at;
        for (const std::uint32_t w : e.words) {
            store_le32(p, w);
            p += 4;
        }
        return;
    }
    case FeedEvent::Kind::alive: {
        ++alive_lines_;
        const double seconds = std::chrono::duration<double>(now - alive_since_).count();
        // After 10 s without a record 18 alive lines are let pass, and the 19th closes the feed.
        if (static_cast<double>(alive_lines_) > static_cast<double>(alive_allowance) + seconds) {
            close_feed(fmt::format("the feed sends alive lines and no records ({} in {:.1f} s)",
                                   alive_lines_, seconds));
            return;
        }
        if (has_log_) {
            count_ = std::max(count_, e.number);
        } else if (e.number > 0) {
            // The log has its first record now: ask again (after the wait,
            // unless records came).
            close_feed("");
            retry_at_ = records_came_ ? now : now + backoff_;
            return;
        }
        // Alive lines are life only while no record the server says it has
        // is still to come.
        if (!has_log_ || count_ <= parser_->next()) {
            last_life_ = now;
        }
        return;
    }
    case FeedEvent::Kind::end:
        if (e.reason == "replaced") {
            if (e.log.has_first()) {
                // If this is another log, want_ is still of the one before, so the next feed
                // starts at record 0.
                take_log(e.log);
                waiting_ = false;
            } else {
                has_log_ = false;
                waiting_ = true;
                note_ = "replaced by a log that holds no record yet";
            }
            const bool came = records_came_;
            close_feed("");
            // A replacement is no failure, so there is no note and the wait is not doubled. It is
            // skipped only when this feed brought records, so that a server that keeps saying
            // "replaced" is not asked in a tight loop.
            retry_at_ = came ? now : now + backoff_;
        } else if (e.reason == "unreadable") {
            close_feed("the server has no readable log: " + e.why);
        } else {
            close_feed("the server stops");
        }
        return;
    }
}

// Copies what the reading thread has learned into the collector's own fields, which is why
// identity(), columns(), note() and record_count() need no lock and change only here. A new log is
// told before changed tags, and both before waiting or growth.
SourceEvent HttpSource::look() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable() && !quit_) {
        thread_ = std::thread([this] { run(); });
    }
    if (!answered_) {
        return SourceEvent::asking;
    }
    told_note_ = note_;
    if (has_log_ && generation_ != told_generation_) {
        if (!confirmed_) {
            // Not told before its feed brings a record of it.
            return waiting_ ? SourceEvent::waiting : SourceEvent::asking;
        }
        identity_ = served_;
        columns_ = served_columns_;
        told_generation_ = generation_;
        told_tags_ = tags_generation_;
        told_count_ = count_;
        told_note_.clear();
        return SourceEvent::new_log;
    }
    if (has_log_ && generation_ == told_generation_ && tags_generation_ != told_tags_) {
        columns_ = served_columns_;
        told_tags_ = tags_generation_;
        // The growth is taken along, so the next look does not report it again as grown.
        told_count_ = std::max(told_count_, count_);
        told_note_ = tags_note_;
        return SourceEvent::retagged;
    }
    if (waiting_ || !has_log_) {
        return SourceEvent::waiting;
    }
    // The count is what the server says it has. Its records may still be on their way, and read()
    // returns 0 until they are in the window.
    if (count_ > told_count_) {
        told_count_ = count_;
        return SourceEvent::grown;
    }
    return SourceEvent::same;
}

// Never waits for the network: it appends to `out` whole records already held, perhaps fewer than
// `max`, and notes in want_ where the collector goes on. That number steers open_feed,
// feed_misses_want and what take() keeps.
std::size_t HttpSource::read(std::uint64_t from, std::size_t max, std::vector<unsigned char>& out) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!has_log_ || generation_ != told_generation_) {
        return 0; // the log was replaced: the next look tells
    }
    const auto want = [&](std::uint64_t next) {
        if (want_ != next || want_generation_ != generation_) {
            want_ = next;
            want_generation_ = generation_;
            room_.notify_all();
        }
    };
    const std::size_t size = served_.record_size();
    // Drops the records before `keep`: they will not be asked for again.
    const auto drop_before = [&](std::uint64_t keep) {
        const std::uint64_t to = std::min(keep, window_end());
        if (to <= window_first_) {
            return;
        }
        window_start_ += static_cast<std::size_t>((to - window_first_) * size);
        window_first_ = to;
        // The bytes still wanted are moved to the front only when they are no more than those
        // dropped: with 1000 bytes and a start of 400 nothing moves, at 500 the last 500 do.
        if (window_start_ >= window_.size() / 2) {
            window_.erase(window_.begin(),
                          window_.begin() + static_cast<std::ptrdiff_t>(window_start_));
            window_start_ = 0;
        }
        room_.notify_all();
    };
    // Kept: the record before the one read (the collector may compare it
    // with the stored one), and what follows.
    if (from > 0) {
        drop_before(from - 1);
    }
    // Records beyond told_count_ are held back until a look has told of them. Past this test n is
    // at least 1, so from + n - 1 below cannot wrap at record 0.
    if (max == 0 || from < window_first_ || from >= window_end() || from >= told_count_) {
        want(from);
        return 0;
    }
    // With records 499 to 699 held, 600 told, from 500 and max 64, this is the least of 64, 200
    // and 100: 64.
    const std::uint64_t n = std::min<std::uint64_t>({max, window_end() - from, told_count_ - from});
    const auto start = static_cast<std::ptrdiff_t>(window_start_ + (from - window_first_) * size);
    out.insert(out.end(), window_.begin() + start,
               window_.begin() + start + static_cast<std::ptrdiff_t>(n * size));
    // Only after the copy, as it may move the buffer. Having read 500 to 563, it keeps 563 as the
    // record before the next one.
    drop_before(from + n - 1);
    want(from + n);
    return static_cast<std::size_t>(n);
}

} // namespace snaplog::cli
