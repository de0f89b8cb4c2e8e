// snaplog serve under hostile and careless clients, on loopback: request
// bodies refused unread, slow clients that hold nobody up, heads bounded at
// their edges, pipelined requests answered in order, a stop within a second
// whatever the clients hold. Each over HTTP and again over HTTPS (--tls),
// where the slow clients include handshakes that never end.
#include "logs.h"
#include "serve_client.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <thread>

namespace snaplog::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// With `tls`, serve speaks HTTPS (--tls, its certificate made in the
// test's folder).
std::vector<std::string> over_tls(std::vector<std::string> args, bool tls, const TempDir& dir) {
    if (tls) {
        args.insert(args.begin(), {"--tls", "--tls-dir", dir.path().string()});
    }
    return args;
}

struct Served {
    TempDir dir;
    std::filesystem::path log = dir / "log.bin";
    std::unique_ptr<Serve> serve;
    explicit Served(bool tls, std::vector<std::string> args = {}) {
        three_column_log().write(log);
        args.push_back(log.string());
        serve = std::make_unique<Serve>(over_tls(args, tls, dir));
        // Until the follower's first look, the status is "{}".
        for (int i = 0; i < 100; ++i) {
            if (body_of(fetch(port(), get("/api/status"), 5s, tls)).find("\"records\"") !=
                std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    int port() const { return serve->port(); }
};

// A ClientHello's record header and the first bytes of its body only.
const std::string half_client_hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);

// The tests of serve's limits, each run over HTTP and over HTTPS: within
// them, Connection, fetch and Served speak the run's protocol (a
// Connection's handshake done before it sends).
class ServeLimits : public ::testing::TestWithParam<bool> {
protected:
    ServeLimits() { std::signal(SIGPIPE, SIG_IGN); } // OpenSSL writes without MSG_NOSIGNAL
    static bool tls() { return GetParam(); }
    struct Connection : test::Connection {
        explicit Connection(int port, const char* address = "127.0.0.1", int receive_buffer = 0)
            : test::Connection(port, address, receive_buffer, tls()) {}
    };
    struct Served : test::Served {
        explicit Served(std::vector<std::string> args = {}) : test::Served(tls(), std::move(args)) {}
    };
    static std::string fetch(int port, const std::string& request,
                             std::chrono::milliseconds timeout = 5s) {
        return test::fetch(port, request, timeout, tls());
    }
    // A client that never ends its request: over HTTP a head cut short;
    // over HTTPS that inside TLS, or (`handshake_only`) a ClientHello cut
    // short, the handshake never whole.
    static std::unique_ptr<test::Connection> slow_client(int port, bool handshake_only) {
        if (tls() && handshake_only) {
            auto c = std::make_unique<test::Connection>(port);
            c->send(half_client_hello);
            return c;
        }
        auto c = std::make_unique<Connection>(port);
        c->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        return c;
    }
};

INSTANTIATE_TEST_SUITE_P(Over, ServeLimits, ::testing::Values(false, true),
                         [](const auto& run) { return run.param ? "https" : "http"; });

std::string header_of(const std::string& response, const std::string& name) {
    const std::size_t at = response.find("\r\n" + name + ": ");
    if (at == std::string::npos || at > response.find("\r\n\r\n")) {
        return "";
    }
    const std::size_t start = at + name.size() + 4;
    return response.substr(start, response.find("\r\n", start) - start);
}

// A request that announces a body is answered before the body is sent, and
// the connection ends: the server reads no body.
TEST_P(ServeLimits, RequestBodiesAreRefusedUnread) {
    Served s;
    const std::string big(256 * 1024, 'x');
    const struct {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"POST with a chunked body never ended",
         "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n40000000\r\n" + big,
         405},
        {"POST of a gzip body",
         "POST /api/data HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Encoding: gzip\r\n"
         "Content-Length: 534528\r\n\r\n" + big,
         405},
        {"PUT", "PUT / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\nx", 405},
        {"GET with a body", get("/api/status", "Content-Length: 5\r\n") + "hello", 400},
        {"GET with a chunked body", get("/api/status", "Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n", 400},
        {"Content-Length with Transfer-Encoding",
         get("/api/status", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n" +
             get("/api/status"),
         400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Connection conn(s.port());
        const auto since = Clock::now();
        conn.send(c.request);
        const std::string response = conn.read_response(1s);
        EXPECT_LT(Clock::now() - since, 1s);
        EXPECT_EQ(status_of(response), c.status) << response;
        EXPECT_EQ(header_of(response, "Connection"), "close");
        if (c.status == 405) {
            EXPECT_EQ(header_of(response, "Allow"), "GET, HEAD");
        }
        // Nothing more is answered (the pipelined GET after the body neither).
        const std::string rest = conn.read_to_end(3s);
        EXPECT_TRUE(conn.closed());
        EXPECT_EQ(rest.find("HTTP/1.1"), std::string::npos) << rest;
    }
    // The server goes on serving.
    EXPECT_EQ(status_of(fetch(s.port(), get("/api/status"))), 200);
}

// Hundreds of connections that never finish their heads (or handshakes)
// hold no thread: every other request is answered at once.
TEST_P(ServeLimits, SlowClientsHoldNobodyUp) {
    Served s;
    std::vector<std::unique_ptr<test::Connection>> slow;
    for (int i = 0; i < 300; ++i) {
        slow.push_back(slow_client(s.port(), i % 2 == 0));
    }
    for (int i = 0; i < 20; ++i) {
        const auto since = Clock::now();
        const std::string response = fetch(s.port(), get(i % 2 ? "/api/status" : "/api/data?points=10"), 2s);
        EXPECT_EQ(status_of(response), 200) << "request " << i;
        EXPECT_LT(Clock::now() - since, 1s) << "request " << i;
    }
}

// With fewer descriptors than connections (here 64), the connections that
// wait longest for their heads make room: the server neither spins nor
// stops answering.
TEST_P(ServeLimits, ConnectionsPastTheDescriptorsEvictTheOldest) {
    TempDir dir;
    three_column_log().write(dir / "log.bin");
    std::string command = std::string("ulimit -n 64 && exec ") + SNAPLOG_BINARY + " serve --port 0 ";
    for (const std::string& arg : over_tls({(dir / "log.bin").string()}, tls(), dir)) {
        command += support::shell_quoted(arg) + " ";
    }
    support::Background serve("/bin/sh", {"-c", command});
    const int port = serve_port(serve);
    // Over HTTPS, handshakes never whole: none waits for one of its own.
    std::vector<std::unique_ptr<test::Connection>> slow;
    for (int i = 0; i < 200; ++i) {
        slow.push_back(slow_client(port, true));
    }
    for (int i = 0; i < 5; ++i) {
        const auto since = Clock::now();
        EXPECT_EQ(status_of(fetch(port, get("/api/status"), 2s)), 200) << i;
        EXPECT_LT(Clock::now() - since, 2s) << i;
    }
}

// A head must be whole within its deadline, however slowly it drips in.
TEST_P(ServeLimits, AHeadDrippingInIsCutOffAtItsDeadline) {
    Served s;
    Connection drip(s.port());
    const auto since = Clock::now();
    bool open = drip.send("GET / HTTP/1.1\r\n");
    while (open && Clock::now() - since < 15s) {
        open = drip.send("X") && drip.read_some(500ms).has_value();
    }
    const auto took = Clock::now() - since;
    EXPECT_FALSE(open);
    EXPECT_GE(took, 9s);
    EXPECT_LT(took, 12s);
}

TEST_P(ServeLimits, HeadsAreBoundedAtTheirEdges) {
    Served s;
    const auto fields = [](int n) {
        std::string extra;
        for (int i = 0; i < n; ++i) {
            extra += "X-F" + std::to_string(i) + ": v\r\n";
        }
        return extra;
    };
    // A head of exactly `size` bytes, made up with one long field.
    const auto head_of_size = [](std::size_t size) {
        const std::string start = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
        return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
    };
    ASSERT_EQ(head_of_size(8192).size(), 8192u);
    const struct {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"64 fields (Host and 63)", get("/api/status", fields(63)), 200},
        {"65 fields", get("/api/status", fields(64)), 431},
        {"a head of 8192 bytes", head_of_size(8192), 200},
        {"a head of 8193 bytes", head_of_size(8193), 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(status_of(fetch(s.port(), c.request)), c.status);
    }
    // A flood of fields is refused long before its end, and the connection closed.
    Connection flood(s.port());
    flood.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    const std::string burst = fields(10000);
    for (int i = 0; i < 64 && flood.send(burst); ++i) {
    }
    const std::string response = flood.read_response(2s);
    EXPECT_EQ(status_of(response), 431) << response;
}

TEST_P(ServeLimits, PipelinedRequestsAreAnsweredInOrder) {
    Served s;
    Connection c(s.port());
    c.send(get("/api/status") + get("/api/data?points=10") + get("/nope") +
           "HEAD /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + get("/api/status"));
    const std::string status = c.read_response();
    const std::string data = c.read_response();
    const std::string missing = c.read_response();
    EXPECT_EQ(status_of(status), 200);
    EXPECT_EQ(body_of(status).front(), '{');
    EXPECT_EQ(status_of(data), 200);
    EXPECT_NE(body_of(data).find("\"N7:0\""), std::string::npos) << data;
    EXPECT_EQ(status_of(missing), 404);
    // HEAD: the length of the body, no body; then the last GET.
    std::string rest = c.read_to_end(1s);
    EXPECT_EQ(status_of(rest), 200);
    const std::size_t second = rest.find("HTTP/1.1 200", 10);
    ASSERT_NE(second, std::string::npos) << rest;
    EXPECT_EQ(rest.find("\r\n\r\n") + 4, second) << "the HEAD answer has no body";
    EXPECT_EQ(body_of(rest.substr(second)), body_of(status));
}

// Kept-alive requests go out without waiting for the client's
// acknowledgement (no write split under Nagle's algorithm).
TEST_P(ServeLimits, KeptAliveRequestsAreAnsweredAtOnce) {
    Served s;
    Connection c(s.port());
    const auto since = Clock::now();
    for (int i = 0; i < 100; ++i) {
        c.send(get("/api/status"));
        ASSERT_EQ(status_of(c.read_response()), 200) << i;
    }
    EXPECT_LT(Clock::now() - since, 2s);
}

// The most bytes the system lets a TCP socket queue for sending (the last
// of net.ipv4.tcp_wmem; 4 MiB by default).
std::size_t largest_send_buffer() {
    std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0, initial = 0, most = 4u << 20;
    in >> least >> initial >> most;
    return most;
}

// A log of ten float columns and `records` records, one a second.
void write_wide_log(const std::filesystem::path& path, std::uint32_t records) {
    std::vector<std::string> columns;
    for (int c = 0; c < 10; ++c) {
        columns.push_back("F8:" + std::to_string(c));
    }
    LogBuilder log;
    log.prefix(columns, 1714564800);
    for (std::uint32_t r = 0; r < records; ++r) {
        std::vector<std::uint32_t> words{1714564800 + r};
        for (std::uint32_t c = 0; c < 10; ++c) {
            words.push_back(
                float_bits(static_cast<float>(r % 1000) * 0.37f + static_cast<float>(c)));
        }
        log.record(words);
    }
    log.write(path);
}

// A heavy answer holds its worker's slot until its client has taken it
// whole. With --workers 1, a client that reads only the head of a large
// answer keeps the one slot: the next heavy requests get 503 with
// Retry-After at once, while the status is answered all along; once the
// slow client has read its answer whole, heavy requests are served again.
TEST_P(ServeLimits, PastItsWorkersHeavyRequestsGet503AndCheapOnesGoOn) {
    TempDir dir;
    write_wide_log(dir / "wide.bin", 100000);
    Serve serve(over_tls({"--workers", "1", "--points", "100000", (dir / "wide.bin").string()}, tls(), dir));
    const int port = serve.port();
    for (int i = 0; i < 100; ++i) {
        if (body_of(fetch(port, get("/api/status"))).find("\"records\":100000") !=
            std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }

    // Every record of every column: an answer of many MiB, far more than
    // the sockets' buffers hold, with the client's receive buffer small.
    Connection slow(port, "127.0.0.1", 4096);
    slow.send(get("/api/data?points=100000"));
    std::string head;
    const auto until = Clock::now() + 20s;
    while (head.find("\r\n\r\n") == std::string::npos && Clock::now() < until) {
        const auto part = slow.read_some(100ms);
        ASSERT_TRUE(part.has_value()) << "the server closed the heavy answer early";
        head += *part;
    }
    ASSERT_EQ(status_of(head), 200) << head.substr(0, 200);
    const std::size_t length = std::stoul(header_of(head, "Content-Length"));
    ASSERT_GT(length, 2 * largest_send_buffer())
        << "an answer that the socket buffers could take whole";

    // The heavy answer is being written: the status does not wait for it...
    const std::string status = fetch(port, get("/api/status"), 2s);
    EXPECT_EQ(status_of(status), 200) << status;
    // ...and heavy requests past the one worker are refused, on any heavy path.
    for (const std::string target : {"/api/data?points=10", "/"}) {
        SCOPED_TRACE(target);
        const std::string busy = fetch(port, get(target), 2s);
        EXPECT_EQ(status_of(busy), 503) << busy.substr(0, 300);
        EXPECT_EQ(header_of(busy, "Retry-After"), "1");
    }
    // The 503s came while the heavy answer was still unwritten: the slow
    // client gets it whole now, on its kept connection.
    std::size_t body = head.size() - (head.find("\r\n\r\n") + 4);
    while (body < length && Clock::now() < until) {
        const auto part = slow.read_some(100ms);
        ASSERT_TRUE(part.has_value()) << "the heavy answer was cut off after " << body << " bytes";
        body += part->size();
    }
    EXPECT_EQ(body, length);
    // Its slot is free again.
    EXPECT_EQ(status_of(fetch(port, get("/api/data?points=10"))), 200);
    EXPECT_EQ(status_of(fetch(port, get("/"))), 200);
}

// A field of /proc/PID/status in kB: VmHWM (the most memory the process
// has held), VmRSS (what it holds now); 0 when it cannot be read.
std::size_t memory_kb(int pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field + ":")) {
            return std::stoul(line.substr(field.size() + 1));
        }
    }
    return 0;
}

// Whatever --points is, the large answers hold bounded memory, each and
// all together, and give it back after. With --points 1000000 an answer of
// four columns is cut to the points that fit its share (some 400 MB were
// held for the whole million once); while two clients hold such answers
// unread, the next large requests are asked to come again (four at once
// held some 1.5 GB); once they are taken, the memory is given back.
TEST_P(ServeLimits, LargeAnswersHoldBoundedMemoryAndGiveItBack) {
    TempDir dir;
    constexpr std::uint32_t records = 2'000'000;
    LogBuilder log;
    log.prefix({"N7:0", "N7:1", "N7:2", "N7:3"}, 1714564800);
    for (std::uint32_t r = 0; r < records; ++r) {
        log.u32(1714564800 + r / 10).u32(r & 0xFFFF).u32((r * 7) & 0xFFFF).u32((r * 13) & 0xFFFF)
            .u32((r / 3) & 0xFFFF);
    }
    log.write(dir / "big.bin");
    Serve serve(over_tls({"--points", "1000000", "--workers", "4", (dir / "big.bin").string()}, tls(), dir));
    const int port = serve.port();
    const int pid = serve.process().pid();
    for (int i = 0; i < 200; ++i) {
        if (body_of(fetch(port, get("/api/status"))).find("\"records\":2000000") !=
            std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    const std::size_t own = memory_kb(pid, "VmRSS");
    ASSERT_GT(own, 0u);

    // The heads of two answers, the rest left unread: far more than the
    // sockets' buffers take, so that they stay unwritten and keep their
    // shares.
    const auto until = Clock::now() + 30s;
    struct Held {
        std::unique_ptr<Connection> connection;
        std::string body;
        std::size_t length = 0;
    };
    // Both asked for at once, so that they may be made at once too.
    std::vector<Held> held(2);
    for (Held& h : held) {
        h.connection = std::make_unique<Connection>(port, "127.0.0.1", 4096);
        h.connection->send(get("/api/data"));
    }
    for (Held& h : held) {
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos && Clock::now() < until) {
            const auto part = h.connection->read_some(100ms);
            ASSERT_TRUE(part.has_value());
            head += *part;
        }
        ASSERT_EQ(status_of(head), 200) << head.substr(0, 300);
        h.length = std::stoul(header_of(head, "Content-Length"));
        ASSERT_GT(h.length, 2 * largest_send_buffer());
        h.body = head.substr(head.find("\r\n\r\n") + 4);
    }
    for (const std::string target : {"/api/data", "/api/data?from=1714564900", "/"}) {
        SCOPED_TRACE(target);
        const std::string busy = fetch(port, get(target), 30s);
        EXPECT_EQ(status_of(busy), 503) << busy.substr(0, 300);
        EXPECT_EQ(header_of(busy, "Retry-After"), "1");
    }
    for (Held& h : held) {
        while (h.body.size() < h.length && Clock::now() < until) {
            const auto part = h.connection->read_some(100ms);
            ASSERT_TRUE(part.has_value()) << "cut off after " << h.body.size() << " bytes";
            h.body += *part;
        }
        ASSERT_EQ(h.body.size(), h.length);
        const std::size_t at = h.body.find("\"points\":");
        ASSERT_NE(at, std::string::npos);
        const std::size_t points = std::stoul(h.body.substr(at + 9));
        EXPECT_LT(points, 1'000'000u) << "the whole million, in one answer";
        EXPECT_GE(points, 100'000u);
    }
    // Taken whole: their shares are free for the next answers.
    held.clear();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(status_of(fetch(port, get("/api/data"), 30s)), 200) << i;
    }
    const std::size_t most = memory_kb(pid, "VmHWM");
    const std::size_t now = memory_kb(pid, "VmRSS");
    EXPECT_LT(most, std::size_t{512} << 10) << "kB at the most";
    // Given back (with the heap keeping freed blocks, 30 to 70 MB stayed).
    EXPECT_LT(now, own + (std::size_t{32} << 10)) << "kB after the answers; " << own << " before";
}

// --workers takes 1 to 16.
TEST(ServeOptions, WorkersOutsideTheirRangeAreRefused) {
    TempDir dir;
    three_column_log().write(dir / "log.bin");
    for (const char* n : {"0", "17", "x"}) {
        SCOPED_TRACE(n);
        const auto r = run_snaplog({"serve", "--workers", n, (dir / "log.bin").string()});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("--workers"), std::string::npos) << r.err;
    }
}

// Reads from `c` until `text` has come, within `timeout`: whether it came.
bool read_until(Connection& c, const std::string& text, std::chrono::milliseconds timeout) {
    std::string seen;
    const auto until = Clock::now() + timeout;
    while (seen.find(text) == std::string::npos && Clock::now() < until) {
        const auto part = c.read_some(50ms);
        if (!part) {
            return false;
        }
        seen += *part;
    }
    return seen.find(text) != std::string::npos;
}

// The head of a stream at `target`, asked for every 100 ms until it is not
// refused as full (5 s at most): what came last.
std::string open_once_free(int port, const std::string& target, bool tls) {
    std::string head;
    for (int i = 0; i < 50; ++i) {
        Connection c(port, "127.0.0.1", 0, tls);
        c.send(get(target));
        head = c.read_some(2s).value_or("");
        if (status_of(head) != 503) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    return head;
}

// With every live page taken and connections that never end their heads,
// the next page gets 503, the status is answered, and new records still
// reach every page; a page that leaves makes room for another.
TEST_P(ServeLimits, AllPagesOpenAndSlowClientsStopNobody) {
    Served s({"--max-pages", "32"});
    std::vector<std::unique_ptr<Connection>> pages;
    for (int i = 0; i < 32; ++i) {
        pages.push_back(std::make_unique<Connection>(s.port()));
        pages.back()->send(get("/api/events"));
        ASSERT_TRUE(read_until(*pages.back(), "event: status", 5s)) << "page " << i;
    }
    std::vector<std::unique_ptr<test::Connection>> slow;
    for (int i = 0; i < 100; ++i) {
        slow.push_back(slow_client(s.port(), i % 2 == 0));
    }
    const std::string refused = fetch(s.port(), get("/api/events"), 2s);
    EXPECT_EQ(status_of(refused), 503) << refused;
    EXPECT_NE(refused.find("too many pages open (at most 32)"), std::string::npos) << refused;
    EXPECT_EQ(status_of(fetch(s.port(), get("/api/status"), 2s)), 200);

    LogBuilder more;
    more.record(1714564900, {7, 8, float_bits(9.5f)});
    more.append_to(s.log);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_TRUE(read_until(*pages[i], "event: records", 5s)) << "page " << i;
    }

    // A page leaves while the log is quiet; its place is free without
    // waiting for anything to be written to it, and a new page is taken.
    pages.pop_back();
    EXPECT_EQ(status_of(open_once_free(s.port(), "/api/events", tls())), 200);
}

// A feed asked for by a page of another site (as a browser says: Origin,
// Sec-Fetch-Site) is refused and takes no place; collect sends neither, and
// a feed opened from this server's own page or the address bar is served.
TEST_P(ServeLimits, FeedsAskedForByOtherSitesAreRefused) {
    Served s;
    const std::string own = "Origin: http://127.0.0.1:" + std::to_string(s.port()) + "\r\n";
    const struct {
        std::string fields;
        int status;
    } cases[] = {
        {"Origin: http://evil.example\r\n", 403},
        {"Origin: null\r\n", 403},
        {"Origin: http://127.0.0.1\r\n", 403}, // another port: another origin
        {"Sec-Fetch-Site: cross-site\r\n", 403},
        {"Sec-Fetch-Site: same-site\r\n", 403},
        {own + "Sec-Fetch-Site: cross-site\r\n", 403},
        {own, 200},
        {"Sec-Fetch-Site: same-origin\r\n", 200},
        {"Sec-Fetch-Site: none\r\n", 200},
        {"", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        // More refusals than places: none of them holds one.
        for (int i = 0; i < (c.status == 403 ? 9 : 1); ++i) {
            Connection feed(s.port());
            feed.send(get("/api/feed?from=999999999", c.fields));
            const std::string head = feed.read_some(2s).value_or("");
            ASSERT_EQ(status_of(head), c.status) << head;
            if (c.status == 403) {
                EXPECT_NE(head.find("not for pages of other sites"), std::string::npos) << head;
            }
        }
    }
}

// With all 8 places taken, a new feed takes the place of the idlest one:
// the feed whose last record (or whose start, when it sent none) is oldest,
// not the oldest connection. That feed's connection ends; the others go on.
TEST_P(ServeLimits, AFullHouseOfFeedsGivesTheIdlestPlaceToANewOne) {
    Served s;
    // The first feed follows the log; seven more ask for records it will
    // not have for years (they get none).
    Connection following(s.port());
    following.send(get("/api/feed?from=5"));
    ASSERT_TRUE(read_until(following, "\"feed\":1", 5s));
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 7; ++i) {
        idle.push_back(std::make_unique<Connection>(s.port()));
        idle.back()->send(get("/api/feed?from=999999999"));
        ASSERT_TRUE(read_until(*idle.back(), "\"feed\":1", 5s)) << "feed " << i;
        std::this_thread::sleep_for(20ms); // each starts later than the one before
    }
    LogBuilder more;
    more.record(1714564900, {7, 8, float_bits(9.5f)});
    more.append_to(s.log);
    ASSERT_TRUE(read_until(following, "{\"n\":5,", 5s)); // now the least idle
    std::vector<std::unique_ptr<Connection>> newcomers;
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        newcomers.push_back(std::make_unique<Connection>(s.port()));
        newcomers.back()->send(get("/api/feed?from=999999999"));
        ASSERT_TRUE(read_until(*newcomers.back(), "\"feed\":1", 5s));
        // The idlest feed gave way: its connection ended without an end line.
        const std::string rest = idle[i]->read_to_end(3s);
        EXPECT_TRUE(idle[i]->closed());
        EXPECT_EQ(rest.find("\"end\""), std::string::npos) << rest;
    }
    // The head of a feed alone takes no one's place.
    EXPECT_EQ(status_of(fetch(s.port(), "HEAD /api/feed HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), 200);
    // The feed that follows and the later idle ones go on: each says it is
    // alive after its quiet 5 s.
    EXPECT_TRUE(read_until(following, "{\"alive\":", 10s));
    for (std::size_t i = 2; i < idle.size(); ++i) {
        EXPECT_TRUE(read_until(*idle[i], "{\"alive\":", 10s)) << "idle feed " << i;
    }
}

// A HEAD of a stream gets the stream's head and takes no place: more of
// them than the cap leave every place to the streams.
TEST_P(ServeLimits, HeadsOfStreamsTakeNoPlace) {
    Served s({"--max-pages", "2"});
    const struct {
        const char* path;
        int cap;
        const char* type;
    } streams[] = {{"/api/events", 2, "text/event-stream"},
                   {"/api/feed", 8, "application/x-ndjson"}};
    for (const auto& stream : streams) {
        SCOPED_TRACE(stream.path);
        for (int i = 0; i < stream.cap + 3; ++i) {
            const std::string head = fetch(
                s.port(),
                "HEAD " + std::string(stream.path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 2s);
            ASSERT_EQ(status_of(head), 200) << "HEAD " << i << ": " << head;
            EXPECT_EQ(header_of(head, "Content-Type"), stream.type);
        }
        std::vector<std::unique_ptr<Connection>> open;
        for (int i = 0; i < stream.cap; ++i) {
            open.push_back(std::make_unique<Connection>(s.port()));
            open.back()->send(get(stream.path));
            EXPECT_EQ(status_of(open.back()->read_some(2s).value_or("")), 200) << "stream " << i;
        }
    }
}

TEST_P(ServeLimits, StopsWithinASecondOnCtrlCWhateverClientsHold) {
    Served s;
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(std::make_unique<Connection>(s.port()));
        held.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    held.push_back(std::make_unique<Connection>(s.port()));
    held.back()->send(get("/api/events"));
    held.back()->read_some(1s);
    held.push_back(std::make_unique<Connection>(s.port()));
    held.back()->send(get("/api/feed"));
    held.back()->read_some(1s);
    // A client that reads nothing of an endless stream.
    held.push_back(std::make_unique<Connection>(s.port(), "127.0.0.1", 1024));
    held.back()->send(get("/api/events"));
    std::this_thread::sleep_for(200ms);
    const auto since = Clock::now();
    s.serve->process().kill(SIGINT);
    EXPECT_LT(Clock::now() - since, 1s);
    EXPECT_NE(s.serve->process().err().find("snaplog: stopped"), std::string::npos);
}

} // namespace
} // namespace snaplog::test
