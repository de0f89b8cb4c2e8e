// snaplog collect following a real snaplog serve beside a fake feed server
// that hangs, floods, lies or breaks: the good source's records land in
// order and in full while the fake does its worst, nothing of the fake is
// stored, the fake is named once with its reason, the wait between its
// tries doubles, and a stop ends the collector at once. One feed connection
// serves a log, and no file is made besides the database.
#include "log_layout.h"
#include "logs.h"
#include "net/feed_format.h"
#include "serve_client.h"
#include "sqlite_query.h"
#include "tcp_forwarder.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace snaplog::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t t0 = 1766556000;
constexpr const char* ok_head = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n\r\n";

LogBuilder records(uint32_t first, uint32_t n) {
    LogBuilder b;
    for (uint32_t k = first; k < first + n; ++k) {
        b.record(t0 + k, {k * 10, k * 10 + 1});
    }
    return b;
}

void write_log(const fs::path& path, uint32_t n) {
    HeaderFields f;
    f.nitems = 2;
    f.ctime = t0;
    LogBuilder b;
    b.header(f).address("N7:0").address("N7:1");
    support::write_file(path, b.bytes() + records(0, n).bytes());
}

// The feed's start line of the log at `path`, as a server writes it.
std::string start_line_of(const fs::path& path) {
    return cli::feed_start_line(Log::open(path), "fake.bin");
}

// `line` with the hex of the header's bytes [at, at + n) put in place of
// what is there.
std::string with_header_hex(std::string line, std::size_t at, const std::string& hex) {
    const std::size_t header = line.find("\"header\":\"") + 10;
    return line.replace(header + 2 * at, hex.size(), hex);
}

// A server on loopback that answers every connection with `say` (and
// `later` 300 ms after), then does `then`: holds it open saying nothing,
// floods it with alive lines as fast as it takes them, sends one a second
// (as a server does, but for the records it says it has), or closes it. It
// notes when each connection came.
class FakeFeed {
public:
    enum class Then { hold, flood_alive, drip_alive, close };
    FakeFeed(std::string say, Then then, std::string later = {})
        : FakeFeed([say](std::uint64_t) { return say; }, then, std::move(later)) {}
    // Answers with `say(K)` for a request of the feed from record K.
    FakeFeed(std::function<std::string(std::uint64_t)> say, Then then, std::string later = {})
        : say_(std::move(say)), later_(std::move(later)), then_(then) {
        listener_ = support::listen_on_loopback(port_);
        thread_ = std::thread([this] { accept_loop(); });
    }
    ~FakeFeed() {
        done_ = true;
        thread_.join();
        for (std::thread& t : connections_) {
            t.join();
        }
        ::close(listener_);
    }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<Clock::time_point> arrivals() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }

private:
    void accept_loop() {
        // Bounded: at most a few hundred connections for as long as a test lasts.
        while (!done_ && connections_.size() < 500) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                arrivals_.push_back(Clock::now());
            }
            connections_.emplace_back([this, fd] { answer(fd); });
        }
    }

    // The K of the request's from=K, read within 2 s (0 when none came).
    std::uint64_t requested_from(int fd) {
        std::string head;
        char buffer[4096];
        const auto until = Clock::now() + 2s;
        while (head.find("\r\n\r\n") == std::string::npos && Clock::now() < until && !done_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                break;
            }
            head.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t at = head.find("from=");
        return at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 5, nullptr, 10);
    }

    void answer(int fd) {
        send_all(fd, say_(requested_from(fd)));
        if (!later_.empty()) {
            std::this_thread::sleep_for(300ms);
            send_all(fd, later_);
        }
        if (then_ == Then::flood_alive) {
            std::string alive;
            while (alive.size() < 64 * 1024) {
                alive += "{\"alive\":0}\n";
            }
            while (!done_ && send_all(fd, alive)) {
            }
        } else if (then_ == Then::drip_alive) {
            for (auto next = Clock::now(); !done_ && send_all(fd, "{\"alive\":2}\n");) {
                next += 1s;
                while (!done_ && Clock::now() < next) {
                    std::this_thread::sleep_for(50ms);
                }
            }
        } else if (then_ == Then::hold) {
            char buffer[4096];
            while (!done_) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0 && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0) {
                    break; // the collector went
                }
            }
        }
        ::close(fd);
    }

    // Sends all of `bytes`, giving up when the peer is gone or the fake ends.
    bool send_all(int fd, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size() && !done_) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent,
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                return false;
            }
            sent += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        return sent == bytes.size();
    }

    std::function<std::string(std::uint64_t)> say_;
    std::string later_;
    Then then_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
    std::vector<std::thread> connections_;
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> arrivals_;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// What a fake says, and what the collector is to call it.
struct Hostile {
    const char* what;
    std::string say;
    FakeFeed::Then then;
    const char* named; // a part of the warning that names it
};

// The hostile servers, each with a log of its own whose start line it
// bends: a log of 12 columns whose first record is known.
std::vector<Hostile> hostile_servers(const fs::path& dir) {
    HeaderFields f;
    f.nitems = 12;
    f.ctime = t0 + 7;
    LogBuilder b;
    b.header(f);
    for (int i = 0; i < 12; ++i) {
        b.address("N7:" + std::to_string(i));
    }
    std::vector<uint32_t> words(13, 1);
    words[0] = t0;
    b.record(words);
    words.assign(13, 2);
    words[0] = t0 + 1;
    b.record(words);
    b.write(dir / "fake.bin");
    const std::string start = start_line_of(dir / "fake.bin");
    const std::string head = ok_head;
    std::string claimed = start;
    claimed.replace(claimed.find("\"records\":2"), 11, "\"records\":18446744073709551615");
    // Tags that no tag file may hold: a name that is another address.
    std::string bad_tags = start;
    bad_tags.insert(bad_tags.rfind("}}"), ",\"tag_file\":\"fake.tags.csv\",\"tags\":[[\"address\","
                                          "\"name\"],[\"N7:0\",\"N7:1\"]]");
    std::string fake_records;
    {
        const Log fake = Log::open(dir / "fake.bin");
        RecordCursor cursor = fake.records(0, 2);
        while (const auto r = cursor.next()) {
            cli::append_feed_record_line(fake_records, *r);
        }
    }
    const std::string record0_of_another =
        "{\"n\":0,\"w\":[" + std::to_string(t0) + ",9,1,1,1,1,1,1,1,1,1,1,1]}\n";
    using T = FakeFeed::Then;
    return {
        {"an alive flood", head + start, T::flood_alive, "alive lines and no records"},
        {"alive lines, but not the records it says it has", head + start, T::drip_alive,
         "records it has did not come for 15 s"},
        {"silence after the head", head, T::hold, "no feed came in time"},
        {"silence", "", T::hold, "no answer came in time"},
        {"a header of another kind", head + with_header_hex(start, 7, "21"), T::hold,
         "the header is not a log's"},
        {"a header of another version", head + with_header_hex(start, 8, "0300"), T::hold,
         "version 3"},
        {"a header of another type", head + with_header_hex(start, 20, "05000000"), T::hold,
         "log type is 5"},
        {"5 columns beside 12 address texts", head + with_header_hex(start, 12, "05000000"),
         T::hold, "says 5 columns beside 12 address texts"},
        {"a column count past the limit", head + with_header_hex(start, 12, "ffffff7f"), T::hold,
         "is out of range"},
        {"a record 0 that is not the first", head + start + record0_of_another, T::hold,
         "record 0 is not the log's first record"},
        {"a claimed count past what a log holds", head + claimed, T::hold,
         "more than a log of 12 columns can hold"},
        {"a start line, then a bad line", head + start + "{\"n\":0,\"w\":[1,2\n", T::close,
         "malformed"},
        {"tags that are no tag file", head + bad_tags + fake_records, T::hold,
         "the feed's tag file cannot be read: fake.tags.csv:2: name \"N7:1\" is an address"},
    };
}

// Whether the linux-i686 build's tlmhost and module are there.
bool have_module() {
    std::error_code ec;
    return fs::is_regular_file(TLMHOST_FILE, ec) && fs::is_regular_file(SNAPREC_MODULE_FILE, ec);
}

#define SKIP_WITHOUT_MODULE()                                                                  \
    if (!have_module()) {                                                                      \
        GTEST_SKIP() << "no " TLMHOST_FILE " (build the linux-i686 preset first)";             \
    }

// The good source's log as the module writes it: `tlmhost run` in `dir`,
// a record a scan into dir/SNAPREC.BIN, record k holding k and 100 + 3k;
// `scans` of them, or (0) until stop().
class ModuleLog {
public:
    explicit ModuleLog(const fs::path& dir, unsigned scans = 0) : path_(dir / "SNAPREC.BIN") {
        fs::create_directories(dir / "plc");
        support::write_file(dir / "plc" / "SNAPREC.LST", "N7:0 N7:1\n");
        support::write_file(dir / "good.prg",
                            "set N7:0 counter\n"
                            "set N7:1 counter start=100 step=3\n"
                            "rung SNAPREC always ErrCode: N7:100 FileSiz: N7:101\n");
        std::vector<std::string> args{"run", "--module", SNAPREC_MODULE_FILE, "--program",
                                      (dir / "good.prg").string(), "--path", "plc\\snaprec.tlm",
                                      "--period", "20"};
        if (scans > 0) {
            args.insert(args.end(), {"--scans", std::to_string(scans)});
            support::RunOptions options;
            options.dir = dir;
            const RunResult r = support::run_program(TLMHOST_FILE, args, options);
            if (r.status != 0) {
                throw std::runtime_error("tlmhost run failed: " + r.out + r.err);
            }
            return;
        }
        support::RunOptions options;
        options.dir = dir;
        run_ = std::make_unique<support::Background>(TLMHOST_FILE, args, options);
        // serve takes the log once it holds its first records.
        const auto until = Clock::now() + 20s;
        while (records() < 5 && Clock::now() < until) {
            std::this_thread::sleep_for(20ms);
        }
        if (records() < 5) {
            throw std::runtime_error("the module wrote no log: " + run_->err());
        }
    }
    const fs::path& path() const { return path_; }
    // The whole records the log holds now.
    std::uint32_t records() const {
        std::error_code ec;
        const auto size = fs::file_size(path_, ec);
        if (ec || size < support::records_start(2)) {
            return 0;
        }
        return static_cast<std::uint32_t>((size - support::records_start(2)) /
                                          support::record_size(2));
    }
    // Ends the run (after its scan) and returns the records written.
    std::uint32_t stop() {
        if (run_) {
            run_->kill(SIGINT);
            run_.reset();
        }
        return records();
    }

private:
    fs::path path_;
    std::unique_ptr<support::Background> run_;
};

// The rows of rows_1 that hold what ModuleLog writes in their record.
std::string module_rows(const fs::path& db) {
    return one_when_there(db, "SELECT count(*) FROM rows_1 WHERE c0 = record % 65536 AND "
                              "c1 = (100 + 3 * record) % 65536");
}

class CollectHostile : public testing::TestWithParam<int> {};

// The good source's records land in order and in full while a hostile
// server does its worst beside it; the fake's log is never registered, it
// is named once, and SIGINT ends the collector at once.
TEST_P(CollectHostile, AGoodSourceGoesOnWhateverAFakeBesideItDoes) {
    SKIP_WITHOUT_MODULE();
    TempDir dir;
    ModuleLog module(dir.path());
    Serve good({module.path().string()});
    const std::string good_url = "http://127.0.0.1:" + std::to_string(good.port());
    const Hostile h = hostile_servers(dir.path()).at(static_cast<std::size_t>(GetParam()));
    SCOPED_TRACE(h.what);
    FakeFeed fake(h.say, h.then);
    const fs::path db = dir / "plant.db";
    Background collect({"collect", fake.url(), good_url, "--db", db.string()});
    // A record is stored within a bound of being written, round after
    // round: the bound is far above what it takes (a poll), and far below
    // what a source that holds up the others costs (5 s and up). The rows
    // stored are always records 0 to count - 1, each once.
    const auto landed = [&](std::uint32_t want, std::chrono::seconds within) {
        const auto until = Clock::now() + within;
        for (;;) {
            const std::string got = one_when_there(
                db, "SELECT count(*) = count(DISTINCT record) AND count(*) = max(record) + 1, "
                    "count(*) FROM rows_1");
            const auto bar = got.find('|');
            if (bar != std::string::npos && got.substr(0, bar) == "0") {
                ADD_FAILURE() << "rows out of order or twice: " << got;
                return false;
            }
            if (bar != std::string::npos && std::stoul(got.substr(bar + 1)) >= want) {
                return true;
            }
            if (Clock::now() >= until) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
    };
    ASSERT_TRUE(landed(module.records(), 20s)) << collect.err();
    for (int round = 0; round < 6; ++round) {
        std::this_thread::sleep_for(300ms);
        const std::uint32_t written = module.records();
        EXPECT_TRUE(landed(written, 4s)) << "round " << round << "\n" << collect.err();
    }
    // Every record of the good log once, in order, with its values.
    const std::uint32_t written = module.stop();
    EXPECT_TRUE(landed(written, 10s)) << collect.err();
    EXPECT_EQ(module_rows(db), std::to_string(written));
    EXPECT_EQ(one_when_there(db, "SELECT count(*) FROM logs"), "1") << collect.err();
    ASSERT_TRUE(collect.wait_for_err(h.named, 30s)) << collect.err();
    const auto asked = Clock::now();
    collect.kill(SIGINT);
    const auto took = Clock::now() - asked;
    EXPECT_LT(took, 3s) << "a stop took " << std::chrono::duration<double>(took).count() << " s";
    const std::string err = collect.err();
    EXPECT_EQ(occurrences(err, fake.url() + ": "), 1u) << err;
    EXPECT_EQ(err.find(fake.url() + ": \n"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(EachKind, CollectHostile, testing::Range(0, 13));

// --once ends beside servers that fail in each way (each then skipped with
// its reason), with every record of the good one.
TEST(CollectOnce, EndsWithTheGoodSourceBesideFailingOnes) {
    SKIP_WITHOUT_MODULE();
    TempDir dir;
    const ModuleLog module(dir.path(), 30);
    Serve good({module.path().string()});
    const std::vector<Hostile> kinds = hostile_servers(dir.path());
    std::vector<std::unique_ptr<FakeFeed>> fakes;
    std::vector<std::string> args{"collect", "--once"};
    for (const Hostile& h : kinds) {
        fakes.push_back(std::make_unique<FakeFeed>(h.say, h.then));
        args.push_back(fakes.back()->url());
    }
    args.push_back("http://127.0.0.1:" + std::to_string(good.port()));
    const fs::path db = dir / "once.db";
    args.insert(args.end(), {"--db", db.string()});
    const RunResult r = run_snaplog(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(one_when_there(db, "SELECT count(*), count(DISTINCT record), max(record) FROM rows_1"),
              "30|30|29");
    EXPECT_EQ(module_rows(db), "30");
    EXPECT_EQ(one_when_there(db, "SELECT count(*) FROM logs"), "1");
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_NE(r.err.find(fakes[i]->url() + ": skipped: "), std::string::npos)
            << kinds[i].what << "\n" << r.err;
    }
    EXPECT_NE(r.out.find(std::to_string(kinds.size()) + " sources skipped"), std::string::npos)
        << r.out;
}

// The wait before a failing server is asked again doubles from a quarter
// second, and a start line that is followed by no record does not reset it.
TEST(CollectFailing, TheWaitForAFailingServerDoublesFromAQuarterSecond) {
    TempDir dir;
    write_log(dir / "a.bin", 3);
    FakeFeed fake(std::string(ok_head) + start_line_of(dir / "a.bin"), FakeFeed::Then::close,
                  "{\"x\":1}\n");
    const fs::path db = dir / "a.db";
    Background collect({"collect", fake.url(), "--db", db.string()});
    // 0.25 + 0.5 + 1 + 2 s between the first five tries (and the 0.3 s each
    // feed takes to fail): wait for the fifth.
    const auto until = Clock::now() + 30s;
    while (fake.arrivals().size() < 5 && Clock::now() < until) {
        std::this_thread::sleep_for(50ms);
    }
    const auto seen_at = Clock::now();
    // Then 4.3 s more to the sixth: none comes in the next 3 s.
    std::this_thread::sleep_for(3s);
    const std::vector<Clock::time_point> t = fake.arrivals();
    collect.kill(SIGINT);
    ASSERT_GE(t.size(), 5u) << collect.err();
    EXPECT_EQ(t.size(), 5u) << "the wait did not grow, or went back to its least";
    const auto gap = [&](std::size_t i) { return std::chrono::duration<double>(t[i + 1] - t[i]).count(); };
    EXPECT_GE(gap(0), 0.2);
    EXPECT_LT(gap(0), 2.0) << "the first wait is a quarter second";
    for (std::size_t i = 0; i + 1 < 4; ++i) {
        EXPECT_GT(gap(i + 1), gap(i)) << "wait " << i + 1;
    }
    EXPECT_GT(gap(3), 2 * gap(0));
    EXPECT_LT(std::chrono::duration<double>(seen_at - t[0]).count(), 20.0);
    EXPECT_EQ(occurrences(collect.err(), "malformed"), 1u) << collect.err();
    EXPECT_EQ(one_when_there(db, "SELECT count(*) FROM logs"), "0");
}

// A server's log collected with --once over one connection, with no file
// made besides the database; collected again later (grown), over one
// connection from where it was, nothing twice.
TEST(CollectFeed, OneConnectionServesALogAndNoFileIsMade) {
    TempDir dir;
    write_log(dir / "a.bin", 40);
    std::mutex asked;
    std::vector<std::uint64_t> asked_from;
    FakeFeed fake(
        [&](std::uint64_t from) {
            const Log log = Log::open(dir / "a.bin");
            std::string feed = std::string(ok_head) + cli::feed_start_line(log, "a.bin");
            RecordCursor cursor = log.records(from);
            while (const auto r = cursor.next()) {
                cli::append_feed_record_line(feed, *r);
            }
            const std::lock_guard<std::mutex> lock(asked);
            asked_from.push_back(from);
            return feed;
        },
        FakeFeed::Then::hold);
    const fs::path tmp = dir / "tmp";
    fs::create_directory(tmp);
    const fs::path db = dir / "a.db";
    for (int run = 0; run < 2; ++run) {
        if (run == 1) {
            records(40, 5).append_to(dir / "a.bin");
        }
        RunResult r = run_snaplog({"collect", "--once", fake.url(), "--db", db.string()},
                                  {"TMPDIR=" + tmp.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fake.arrivals().size(), static_cast<std::size_t>(run + 1)) << r.err;
    }
    EXPECT_EQ(one_when_there(db, "SELECT count(*), count(DISTINCT record), max(record) FROM rows_1"),
              "45|45|44");
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_EQ(one_when_there(db, "SELECT c0, c1 FROM rows_1 WHERE record = 44"), "440|441");
    // The second feed from the record before the stored position.
    const std::lock_guard<std::mutex> lock(asked);
    EXPECT_EQ(asked_from, (std::vector<std::uint64_t>{0, 39}));
}

} // namespace
} // namespace snaplog::test
