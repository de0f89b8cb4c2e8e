// snaplog serve on loopback answers only requests that name it in Host, on
// every path and however --bind spells loopback; its parameters are taken
// up to their limits and refused past them; small faults of the old server
// stay mended. The Host check runs over HTTP and again over HTTPS (--tls).
#include "logs.h"
#include "serve_client.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <thread>

namespace snaplog::test {
namespace {

using namespace std::chrono_literals;

const char* const every_path[] = {"/",           "/api/data",       "/api/data?points=10",
                                  "/api/status", "/api/events",     "/api/feed",
                                  "/api/feed?from=2", "/nope",      "/?token=x"};

// The Host check over HTTP and over HTTPS: within its tests, Connection and
// fetch speak the run's protocol, and `serve_args` adds --tls to serve's.
class ServeHost : public ::testing::TestWithParam<bool> {
protected:
    static bool tls() { return GetParam(); }
    struct Connection : test::Connection {
        explicit Connection(int port, const char* address = "127.0.0.1")
            : test::Connection(port, address, 0, tls()) {}
    };
    static std::string fetch(int port, const std::string& request) {
        return test::fetch(port, request, 5s, tls());
    }
    static std::vector<std::string> serve_args(std::vector<std::string> args, const TempDir& dir) {
        if (tls()) {
            args.insert(args.begin(), {"--tls", "--tls-dir", dir.path().string()});
        }
        return args;
    }
};

INSTANTIATE_TEST_SUITE_P(Over, ServeHost, ::testing::Values(false, true),
                         [](const auto& run) { return run.param ? "https" : "http"; });

TEST_P(ServeHost, AnotherHostIsRefusedOnEveryPath) {
    TempDir dir;
    three_column_log().write(dir / "log.bin");
    Serve s(serve_args({(dir / "log.bin").string()}, dir));
    const std::string port = ":" + std::to_string(s.port());
    for (const char* path : every_path) {
        for (const std::string& host : std::vector<std::string>{"attacker.example", "attacker.example" + port,
                                                               "127.0.0.1:1", "127.0.0.1.attacker.example"}) {
            SCOPED_TRACE(std::string(path) + " Host " + host);
            const std::string response = fetch(s.port(), get(path, "", host));
            EXPECT_EQ(status_of(response), 403);
            EXPECT_EQ(response.find("N7:0"), std::string::npos) << "no data in a refusal";
        }
    }
    for (const std::string& host : std::vector<std::string>{
             "127.0.0.1", "127.0.0.1" + port, "localhost" + port, "LocalHost" + port}) {
        EXPECT_EQ(status_of(fetch(s.port(), get("/api/status", "", host))), 200) << host;
    }
    const struct {
        const char* what;
        std::string request;
    } malformed[] = {
        {"two Host fields", "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil\r\n\r\n"},
        {"no Host field", "GET /api/status HTTP/1.1\r\n\r\n"},
        {"a NUL in Host", std::string("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\0.evil\r\n\r\n", 51)},
    };
    for (const auto& m : malformed) {
        EXPECT_EQ(status_of(fetch(s.port(), m.request)), 400) << m.what;
    }
}

// Whether loopback is decided from the socket, not from the text of --bind.
TEST_P(ServeHost, LoopbackIsKnownHoweverBindSpellsIt) {
    TempDir dir;
    three_column_log().write(dir / "log.bin");
    for (const char* bind : {"0x7f.0.0.1", "127.1", "::ffff:127.0.0.1", "localhost"}) {
        SCOPED_TRACE(bind);
        Serve s(serve_args({"--bind", bind, (dir / "log.bin").string()}, dir));
        EXPECT_EQ(s.process().err().find("reachable from the network"), std::string::npos)
            << s.process().err();
        EXPECT_EQ(status_of(fetch(s.port(), get("/api/data", "", "evil.example"))), 403);
        EXPECT_EQ(status_of(fetch(s.port(), get("/api/status"))), 200);
    }
}

// The refusal names the address that serve is bound to, which is one of
// the names it answers to.
TEST_P(ServeHost, TheRefusalNamesTheBoundAddress) {
    TempDir dir;
    three_column_log().write(dir / "log.bin");
    const struct {
        const char* bind;
        const char* named;
    } cases[] = {{"127.0.0.1", "127.0.0.1 and localhost"}, {"127.0.0.2", "127.0.0.2 and localhost"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bind);
        Serve s(serve_args({"--bind", c.bind, (dir / "log.bin").string()}, dir));
        Connection elsewhere(s.port(), c.bind);
        elsewhere.send(get("/api/status", "", "evil.example"));
        const std::string refused = elsewhere.read_response(2s);
        EXPECT_EQ(status_of(refused), 403);
        EXPECT_EQ(body_of(refused), std::string("this server answers only to ") + c.named + "\n");
        Connection there(s.port(), c.bind);
        there.send(get("/api/status", "", c.bind));
        EXPECT_EQ(status_of(there.read_response()), 200);
    }
}

TEST(ServeRequests, PointsAndTimesAreTakenUpToTheirLimits) {
    TempDir dir;
    three_column_log().write(dir / "log.bin");
    Serve s({"--points", "500", (dir / "log.bin").string()});
    const struct {
        const char* query;
        int status;
    } cases[] = {
        {"points=500", 200},       {"points=501", 400},
        {"points=10", 200},        {"points=9", 400},
        {"from=1714564801&to=1714564801", 200},
        {"from=1714564802&to=1714564801", 400},
        {"points=500&points=500", 400},
        {"from=%zz", 400},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_of(fetch(s.port(), get(std::string("/api/data?") + c.query))), c.status)
            << c.query;
    }
    const std::string feed_cases[] = {"from=-1", "from=x", "to=3", "from=1&from=2"};
    for (const std::string& q : feed_cases) {
        EXPECT_EQ(status_of(fetch(s.port(), get("/api/feed?" + q))), 400) << q;
    }
}

TEST(ServeRequests, A404IsShortThePageUnframedAndAnUnopenableLogReported) {
    TempDir dir;
    const auto log = dir / "log.bin";
    three_column_log().write(log);
    {
        // As nobody when run as root: rights taken away do not stop root.
        const bool as_nobody = ::geteuid() == 0;
        if (as_nobody) {
            std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
            std::filesystem::permissions(log, std::filesystem::perms(0644));
        }
        Serve s({log.string()}, 0, as_nobody);
        // A 404 does not echo the path.
        const std::string path = "/" + std::string(8000, 'a');
        const std::string missing = fetch(s.port(), get(path));
        EXPECT_EQ(status_of(missing), 404);
        EXPECT_LT(body_of(missing).size(), 200u);
        EXPECT_NE(body_of(missing).find("no such page (this server has /, /api/data, "
                                        "/api/status, /api/events and /api/feed)"),
                  std::string::npos)
            << missing;
        // The page may not be framed by another site.
        const std::string page = fetch(s.port(), get("/"));
        EXPECT_EQ(status_of(page), 200);
        EXPECT_NE(page.find("frame-ancestors 'none'"), std::string::npos);
        // The status tells when the log can no longer be opened.
        ::chmod(log.c_str(), 0);
        std::string status;
        for (int i = 0; i < 100 && status.find("cannot be opened") == std::string::npos; ++i) {
            std::this_thread::sleep_for(100ms);
            status = body_of(fetch(s.port(), get("/api/status")));
        }
        ::chmod(log.c_str(), 0644);
        EXPECT_NE(status.find("cannot be opened"), std::string::npos) << status;
        // ...and that it is followed again once it can.
        for (int i = 0; i < 100 && status.find("\"following\"") == std::string::npos; ++i) {
            std::this_thread::sleep_for(100ms);
            status = body_of(fetch(s.port(), get("/api/status")));
        }
        EXPECT_NE(status.find("\"following\""), std::string::npos) << status;
    }
    // A column the log lacks is refused at the start.
    const RunResult r = run_snaplog({"serve", "--port", "0", "--columns", "Nope", log.string()});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Nope"), std::string::npos) << r.err;
}

// The whole-log page is made once while the log stays as it is, and anew
// when it changes.
TEST(ServeRequests, ThePageFollowsTheLog) {
    TempDir dir;
    const auto log = dir / "log.bin";
    LogBuilder b = three_column_log();
    b.write(log);
    Serve s({log.string()});
    const std::string first = body_of(fetch(s.port(), get("/")));
    EXPECT_EQ(body_of(fetch(s.port(), get("/"))), first);
    LogBuilder more;
    more.record(1714564999, {777, 0, 0});
    more.append_to(log);
    const std::string later = body_of(fetch(s.port(), get("/")));
    EXPECT_NE(later, first);
    EXPECT_NE(later.find("1714564999"), std::string::npos);
}

} // namespace
} // namespace snaplog::test
