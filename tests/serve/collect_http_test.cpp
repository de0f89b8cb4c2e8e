// snaplog collect pulling from snaplog serve over HTTPS (the record feed;
// serve off loopback speaks nothing else): a served log lands once whether
// it comes from its file or from a server, with the token from a file or
// the environment; a collector follows two servers through new records, a
// replaced log and a server restarted; and the token never crosses the
// wire in clear.
#include "logs.h"
#include "serve_client.h"
#include "spill_probe.h"
#include "sqlite_query.h"
#include "tcp_forwarder.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <csignal>
#include <list>
#include <stdexcept>
#include <thread>

namespace snaplog::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t t0 = 1766556000;

// `n` records of two word columns from record `first` on, told apart by `salt`.
LogBuilder records(uint32_t first, uint32_t n, uint32_t salt) {
    LogBuilder b;
    for (uint32_t k = first; k < first + n; ++k) {
        b.record(t0 + k, {k * 10 + salt, k * 10 + salt + 1});
    }
    return b;
}

void write_log(const fs::path& path, uint32_t ctime, uint32_t n, uint32_t salt) {
    HeaderFields f;
    f.nitems = 2;
    f.ctime = ctime;
    LogBuilder b;
    b.header(f).address("N7:0").address("N7:1");
    support::write_file(path, b.bytes() + records(0, n, salt).bytes());
}

std::string one(const fs::path& db, const std::string& sql) {
    const auto r = query(db, sql);
    return r.size() == 1 ? r[0] : "(" + std::to_string(r.size()) + " rows)";
}

// A link between the collector and a server, on a port of its own: it
// relays both ways until stall() is called; from then on the connections it
// holds relay nothing and stay open (a link that stops without closing),
// while new connections are relayed again. With `status`, the server's
// status line "HTTP/1.1 200 OK" reaches the client as that text instead,
// and the client's Host names the server's port rather than the link's (so
// that a server on loopback takes it).
class Link {
public:
    explicit Link(int target, std::string status = "") : target_(target), status_(std::move(status)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), size);
        ::listen(listener_, 16);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { relay(); });
    }
    ~Link() {
        done_ = true;
        thread_.join();
        for (const Pair& p : pairs_) {
            ::close(p.client);
            ::close(p.server);
        }
        ::close(listener_);
    }
    int port() const { return port_; }
    // Stalls the connections held now; returns once the relay has stopped
    // passing their bytes (within 10 s, or it throws).
    void stall() {
        stall_ = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (stall_) {
            if (std::chrono::steady_clock::now() > until) {
                throw std::runtime_error("the link did not stall");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    struct Pair {
        int client;
        int server;
        bool stalled;
        bool answered = false; // the server's first bytes have passed
    };

    void relay() {
        while (!done_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (const Pair& p : pairs_) {
                fds.push_back({p.client, static_cast<short>(p.stalled ? 0 : POLLIN), 0});
                fds.push_back({p.server, static_cast<short>(p.stalled ? 0 : POLLIN), 0});
            }
            ::poll(fds.data(), fds.size(), 50);
            if (stall_) {
                // Nothing more passes, not even what this poll found.
                for (Pair& p : pairs_) {
                    p.stalled = true;
                }
                stall_ = false;
                continue;
            }
            std::size_t i = 1;
            for (auto it = pairs_.begin(); it != pairs_.end(); i += 2) {
                const bool ok = (!(fds[i].revents & (POLLIN | POLLHUP)) || ask(*it)) &&
                                (!(fds[i + 1].revents & (POLLIN | POLLHUP)) || answer(*it));
                if (!ok) {
                    ::close(it->client);
                    ::close(it->server);
                    it = pairs_.erase(it);
                } else {
                    ++it;
                }
            }
            if (fds[0].revents & POLLIN) {
                const int client = ::accept(listener_, nullptr, nullptr);
                const int server = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<std::uint16_t>(target_));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                    pairs_.push_back({client, server, false});
                } else {
                    ::close(client);
                    ::close(server);
                }
            }
        }
    }

    static bool pass(int from, int to) {
        char buffer[65536];
        const auto n = ::recv(from, buffer, sizeof buffer, 0);
        return n > 0 && ::send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
    }

    // Passes the client's bytes to the server, its Host with the server's port.
    bool ask(Pair& p) {
        if (status_.empty()) {
            return pass(p.client, p.server);
        }
        char buffer[65536];
        const auto n = ::recv(p.client, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        std::string bytes(buffer, static_cast<std::size_t>(n));
        const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
        if (const std::size_t at = bytes.find(host); at != std::string::npos) {
            bytes.replace(at, host.size(), "Host: 127.0.0.1:" + std::to_string(target_) + "\r\n");
        }
        return ::send(p.server, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    // Passes the server's bytes to the client, its status line as `status_`.
    bool answer(Pair& p) {
        if (status_.empty() || p.answered) {
            return pass(p.server, p.client);
        }
        char buffer[65536];
        const auto n = ::recv(p.server, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        p.answered = true;
        std::string bytes(buffer, static_cast<std::size_t>(n));
        if (bytes.starts_with("HTTP/1.1 200 OK\r\n")) {
            bytes.replace(0, 15, status_);
        }
        return ::send(p.client, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    int target_;
    std::string status_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::atomic<bool> stall_{false};
    std::list<Pair> pairs_;
    std::thread thread_;
};

TEST(CollectHttp, AServedLogLandsOnceFromItsFileOrItsServer) {
    TempDir dir;
    const fs::path log = dir / "a.bin";
    const fs::path db = dir / "plant.db";
    const fs::path token = dir / "serve.token";
    write_log(log, t0, 5, 0);
    Serve s({"--bind", "0.0.0.0", "--token-file", token.string(), log.string()});
    const std::string url = s.url();
    const std::string pin = s.fingerprint();

    RunResult r = run_snaplog({"collect", "--once", log.string(), "--db", db.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    records(5, 3, 0).append_to(log);
    r = run_snaplog({"collect", "--once", url, "--tls-fingerprint", pin, "--db", db.string(),
                     "--token-file", token.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("5 records stored, going on from record 5"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(": 3 new records from 1 log (0 new)"), std::string::npos) << r.out;
    EXPECT_EQ(one(db, "SELECT count(*), count(DISTINCT record), max(record) FROM rows_1"), "8|8|7");
    EXPECT_EQ(one(db, "SELECT c0, c1 FROM rows_1 WHERE record = 7"), "70|71");

    // Both ways at once, the token from the environment: nothing twice.
    const std::string secret = support::read_file(token).substr(0, 64);
    records(8, 2, 0).append_to(log);
    r = run_snaplog({"collect", "--once", url, log.string(), "--db", db.string(),
                     "--tls-fingerprint", pin},
                    {"SNAPLOG_TOKEN=" + secret});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(one(db, "SELECT count(*), count(DISTINCT record), max(record) FROM rows_1"), "10|10|9");
    EXPECT_EQ(one(db, "SELECT count(*) FROM logs"), "1");

    // Without the token the server is named and skipped.
    r = run_snaplog({"collect", "--once", url, "--db", db.string(), "--tls-fingerprint", pin});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("the server wants its token (401): give --token-file or SNAPLOG_TOKEN"),
              std::string::npos)
        << r.err;
    // The wait is said as it is: the first is a quarter of a second.
    EXPECT_NE(r.err.find("asking again in 0.25 s"), std::string::npos) << r.err;
    // A wrong token is named by where it came from.
    const fs::path wrong = dir / "wrong.token";
    support::write_file(wrong, std::string(64, 'a') + "\n");
    r = run_snaplog({"collect", "--once", url, "--db", db.string(), "--token-file", wrong.string(),
                     "--tls-fingerprint", pin});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("the server refused the token in " + wrong.string() +
                         " (401): it is not the one in serve's --token-file"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("give --token-file"), std::string::npos) << r.err;
    r = run_snaplog({"collect", "--once", url, "--db", db.string(), "--tls-fingerprint", pin},
                    {"SNAPLOG_TOKEN=" + std::string(64, 'b')});
    EXPECT_NE(r.err.find("the server refused the token of SNAPLOG_TOKEN (401)"), std::string::npos)
        << r.err;
    // An address that is no server's is refused at once.
    r = run_snaplog({"collect", "--once", "http://plc1:99999", "--db", db.string()});
    EXPECT_EQ(r.status, 64) << r.err;
}

// A log of many batches, of 100 columns (every fourth a float, some NaN,
// some words of all 32 bits) and three records a second: it lands alike
// from its file and over the feed, every record once with its time, its
// number in its second and its values, across the batches, the many-row
// INSERTs and the one-row ones that end each batch.
TEST(CollectHttp, ALogOfManyBatchesLandsAlikeFromItsFileAndItsServer) {
    TempDir dir;
    const fs::path log = dir / "big.bin";
    constexpr uint32_t columns = 100;
    constexpr uint32_t count = 25000; // 10,382 records of 404 bytes fill a batch of 4 MiB
    HeaderFields f;
    f.nitems = columns;
    f.ctime = t0;
    LogBuilder b;
    b.header(f);
    for (uint32_t i = 0, ints = 0, floats = 0; i < columns; ++i) {
        b.address(i % 4 == 3 ? "F8:" + std::to_string(floats++) : "N7:" + std::to_string(ints++));
    }
    std::vector<uint32_t> words(columns + 1);
    for (uint32_t r = 0; r < count; ++r) {
        words[0] = t0 + r / 3;
        for (uint32_t i = 0; i < columns; ++i) {
            words[i + 1] = i % 4 == 3 ? float_bits(static_cast<float>(r + i) * 0.5f)
                                      : (r * 31 + i) % 65536;
        }
        if (r % 97 == 0) {
            words[4] = 0x7FC00000u; // c3: a NaN
        }
        if (r % 1000 == 0) {
            words[2] = 0xFFFFFFFFu; // c1: every bit
        }
        b.record(words);
    }
    b.write(log);

    const fs::path from_file = dir / "file.db";
    const fs::path from_server = dir / "server.db";
    RunResult r = run_snaplog({"collect", "--once", "-q", log.string(), "--db", from_file.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    {
        Serve s({log.string()});
        r = run_snaplog({"collect", "--once", "-q", "http://127.0.0.1:" + std::to_string(s.port()),
                         "--db", from_server.string()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string all = "SELECT * FROM rows_1 ORDER BY record";
    const std::vector<std::string> rows = query(from_file, all);
    ASSERT_EQ(rows.size(), count);
    EXPECT_TRUE(rows == query(from_server, all)) << "the feed's rows differ from the file's";
    const std::string right = fmt::format(
        "SELECT count(*) FROM rows_1 WHERE log = 1 AND time = {0} + record / 3 AND "
        "in_second = record % 3 AND c0 = (record * 31) % 65536 AND "
        "c1 = CASE WHEN record % 1000 = 0 THEN 4294967295 ELSE (record * 31 + 1) % 65536 END AND "
        "c98 = (record * 31 + 98) % 65536 AND "
        "(CASE WHEN record % 97 = 0 THEN c3 IS NULL ELSE c3 = (record + 3) * 0.5 END) AND "
        "c99 = (record + 99) * 0.5",
        t0);
    EXPECT_EQ(one(from_file, right), std::to_string(count));
    EXPECT_EQ(one(from_file, "SELECT count(DISTINCT record), min(record), max(record) FROM rows_1"),
              fmt::format("{}|0|{}", count, count - 1));
    EXPECT_EQ(one(from_file, "SELECT next_record, last_time, last_in_second FROM logs"),
              fmt::format("{}|{}|{}", count, t0 + (count - 1) / 3, (count - 1) % 3));
}

TEST(CollectHttp, FollowsTwoServersThroughAReplacementAndARestart) {
    TempDir dir;
    const fs::path a = dir / "a.bin";
    const fs::path b = dir / "b.bin";
    const fs::path db = dir / "plant.db";
    const fs::path token = dir / "serve.token";
    write_log(a, t0, 4, 0);
    write_log(b, t0 + 1, 6, 5000);
    auto serve_a = std::make_unique<Serve>(
        std::vector<std::string>{"--bind", "0.0.0.0", "--token-file", token.string(), a.string()});
    auto serve_b = std::make_unique<Serve>(
        std::vector<std::string>{"--bind", "0.0.0.0", "--token-file", token.string(), b.string()});
    const int port_b = serve_b->port();
    // Both servers make their certificate in the token's folder: one pin.
    ASSERT_EQ(serve_a->fingerprint(), serve_b->fingerprint());
    Background collect({"collect", serve_a->url(), serve_b->url(), "--db", db.string(),
                        "--token-file", token.string(), "--tls-fingerprint",
                        serve_a->fingerprint()});
    // A server down is asked again after 0.25 s, then twice as long each
    // time: a loaded machine may take several tries, so each wait is long.
    const auto until = [&](const std::string& sql, const std::string& want) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (got != want && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(100ms);
            got = one_when_there(db, sql);
        }
        return got;
    };
    // By the logs' creation times: each server is read on its own, so which
    // log is registered first is not fixed.
    const std::string per_log =
        "SELECT group_concat(n, ',') FROM (SELECT log, count(*) || '/' || count(DISTINCT "
        "record) AS n FROM rows_1 JOIN logs ON logs.id = rows_1.log GROUP BY log "
        "ORDER BY logs.created)";
    ASSERT_EQ(until("SELECT count(*) FROM rows_1", "10"), "10") << collect.err();

    // New records on both.
    records(4, 3, 0).append_to(a);
    records(6, 2, 5000).append_to(b);
    EXPECT_EQ(until("SELECT count(*) FROM rows_1", "15"), "15") << collect.err();

    // a replaced by a new log; b's server killed, and started again later.
    write_log(dir / "new.bin", t0 + 100, 3, 9000);
    fs::rename(dir / "new.bin", a);
    serve_b.reset();
    records(8, 4, 5000).append_to(b);
    std::this_thread::sleep_for(500ms);
    serve_b = std::make_unique<Serve>(
        std::vector<std::string>{"--bind", "0.0.0.0", "--token-file", token.string(), b.string()},
        port_b);
    EXPECT_EQ(until("SELECT count(*) FROM rows_1", "22"), "22") << collect.err();
    EXPECT_EQ(one(db, "SELECT count(*) FROM logs"), "3");
    EXPECT_EQ(one(db, per_log), one(db, "SELECT '7/7,12/12,3/3'")) << collect.err();
    EXPECT_EQ(one(db, "SELECT c0 FROM rows_1 WHERE record = 11 AND c0 >= 5000"), "5110");
    collect.kill(SIGINT);
    // Every line says something: none is a source's name alone.
    EXPECT_EQ(collect.err().find(": \n"), std::string::npos) << collect.err();
}

// A feed followed while the database is locked: its records go to the
// spill, also those of the old log before the served log is made anew, and
// into the database once the lock is gone; what the old log may have got
// after the last record read is an open-ended gap.
TEST(CollectHttp, AFeedFollowedWhileTheDatabaseIsLockedGoesInFromTheSpill) {
    TempDir dir;
    const fs::path a = dir / "a.bin";
    const fs::path db = dir / "plant.db";
    const fs::path token = dir / "serve.token";
    const fs::path spill = dir / "plant.db-spill" / "spill.bin";
    write_log(a, t0, 4, 0);
    Serve serve({"--bind", "0.0.0.0", "--token-file", token.string(), a.string()});
    Background collect({"collect", serve.url(), "--tls-fingerprint", serve.fingerprint(), "--db",
                        db.string(), "--token-file", token.string()});
    const auto until = [&](const std::function<std::string()>& got, const std::string& want) {
        std::string now;
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (now != want && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(100ms);
            now = got();
        }
        return now;
    };
    const auto rows = [&] { return one_when_there(db, "SELECT count(*) FROM rows_1"); };
    const auto spilled = [&] { return std::to_string(spilled_total(spill)); };
    ASSERT_EQ(until(rows, "4"), "4") << collect.err();

    sqlite3* other = nullptr; // another program's write lock
    ASSERT_EQ(sqlite3_open(db.string().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    records(4, 3, 0).append_to(a);
    ASSERT_EQ(until(spilled, "3"), "3") << collect.err();
    write_log(a, t0 + 100, 3, 9000); // made anew in place
    ASSERT_EQ(until(spilled, "6"), "6") << collect.err();
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    ASSERT_EQ(until(rows, "10"), "10") << collect.err();
    EXPECT_EQ(one(db, "SELECT group_concat(n, ',') FROM (SELECT log, count(*) || '/' || "
                      "count(DISTINCT record) AS n FROM rows_1 GROUP BY log ORDER BY log)"),
              "7/7,3/3");
    EXPECT_EQ(one(db, "SELECT log || ':' || first_missing || ':' || coalesce(end_missing, "
                      "'unknown') FROM gaps"),
              "1:7:unknown");
    EXPECT_EQ(until([&] { return std::to_string(fs::exists(spill)); }, "0"), "0");
    collect.kill(SIGINT);
}

} // namespace
} // namespace snaplog::test

namespace snaplog::test {
namespace {

// A link that stops forwarding without closing: the collector notices the
// silence (no alive line for 15 s), asks again, and goes on where it was.
TEST(CollectHttp, GoesOnAfterALinkThatStalls) {
    TempDir dir;
    const fs::path log = dir / "a.bin";
    const fs::path db = dir / "plant.db";
    const fs::path token = dir / "serve.token";
    write_log(log, t0, 5, 0);
    // Not on loopback (a forwarder names itself in Host): with the token.
    Serve s({"--bind", "0.0.0.0", "--token-file", token.string(), log.string()});
    Link link(s.port());
    Background collect({"collect", "https://127.0.0.1:" + std::to_string(link.port()), "--db",
                        db.string(), "--token-file", token.string(), "--tls-fingerprint",
                        s.fingerprint()});
    const auto until = [&](const std::string& want, std::chrono::seconds limit) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (got != want && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(100ms);
            got = one_when_there(db, "SELECT count(*) FROM rows_1");
        }
        return got;
    };
    ASSERT_EQ(until("5", 10s), "5") << collect.err();
    link.stall();
    records(5, 4, 0).append_to(log);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(one(db, "SELECT count(*) FROM rows_1"), "5") << "the stalled link let records through";
    EXPECT_EQ(until("9", 30s), "9") << collect.err();
    EXPECT_NE(collect.err().find("stalled"), std::string::npos) << collect.err();
    EXPECT_EQ(one(db, "SELECT count(DISTINCT record), max(record) FROM rows_1"), "9|8");
    collect.kill(SIGINT);
}

// collect reads a server's status line exactly: an answer in HTTP/1.0 (a
// proxy's, say) is a feed like another, since the feed's body runs to the
// end of the connection either way; a status of four digits is no 200.
TEST(CollectHttp, TakesAnHttp10AnswerButNoStatusOfFourDigits) {
    TempDir dir;
    const fs::path log = dir / "a.bin";
    write_log(log, t0, 5, 0);
    // On loopback, in plain HTTP (the link rewrites answers' bytes), the
    // link naming the server in Host.
    Serve s({log.string()});
    const struct {
        const char* status;
        bool taken;
    } cases[] = {{"HTTP/1.0 200 OK", true}, {"HTTP/1.1 2000 OK", false}, {"HTTP/1.1 200 OK", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        Link link(s.port(), c.status);
        const fs::path db = dir / (std::to_string(link.port()) + ".db");
        const RunResult r =
            run_snaplog({"collect", "--once", "http://127.0.0.1:" + std::to_string(link.port()), "--db",
                         db.string()});
        if (c.taken) {
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(one(db, "SELECT count(DISTINCT record), max(record) FROM rows_1"), "5|4");
        } else {
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.err.find(std::string("the server answers ") + c.status), std::string::npos)
                << r.err;
        }
    }
}

} // namespace
} // namespace snaplog::test

namespace snaplog::test {
namespace {

// Every byte between the collector and the server, captured by a forwarder
// in between: over HTTPS neither the token nor a record's value shows; the
// same search over plain http:// to loopback finds the token (the capture
// is searched as it should be).
TEST(CollectHttp, TheTokenNeverCrossesTheWireInClear) {
    TempDir dir;
    const fs::path log = dir / "a.bin";
    const fs::path token = dir / "serve.token";
    HeaderFields f;
    f.nitems = 2;
    f.ctime = t0;
    LogBuilder b;
    b.header(f).address("N7:0").address("N7:1");
    for (uint32_t k = 0; k < 50; ++k) {
        b.record(t0 + k, {0xC2E7u, k}); // a word easy to find: E7 C2 00 00
    }
    b.write(log);
    Serve s({"--bind", "0.0.0.0", "--token-file", token.string(), log.string()});
    const std::string secret = support::read_file(token).substr(0, 64);
    support::TcpForwarder wire(s.port());
    RunResult r = run_snaplog({"collect", "--once", "-q", "https://127.0.0.1:" + std::to_string(wire.port()),
                               "--tls-fingerprint", s.fingerprint(), "--token-file", token.string(),
                               "--db", (dir / "tls.db").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(one(dir / "tls.db", "SELECT count(*), sum(c0 = 49895) FROM rows_1"), "50|50");
    const std::string seen = wire.seen();
    EXPECT_GT(seen.size(), 50u * 12);
    EXPECT_EQ(seen.find(secret), std::string::npos) << "the token crossed the wire in clear";
    EXPECT_EQ(seen.find(secret.substr(0, 16)), std::string::npos);
    EXPECT_EQ(seen.find("Authorization"), std::string::npos);
    EXPECT_EQ(seen.find("49895"), std::string::npos); // the value, as text
    EXPECT_EQ(seen.find("c2e7"), std::string::npos);  // and in hex
    EXPECT_EQ(seen.find(std::string("\xe7\xc2\x00\x00", 4)), std::string::npos);

    // The control: plain HTTP to a server on loopback, through the same
    // kind of forwarder (which the server refuses by its Host: 403).
    Serve plain({"--token-file", token.string(), log.string()});
    support::TcpForwarder clear(plain.port());
    r = run_snaplog({"collect", "--once", "-q", "http://127.0.0.1:" + std::to_string(clear.port()),
                     "--token-file", token.string(), "--db", (dir / "plain.db").string()});
    EXPECT_NE(clear.seen().find("Authorization: Bearer " + secret), std::string::npos);
}

} // namespace
} // namespace snaplog::test
