// snaplog serve over HTTPS on loopback (--tls), with real clients: curl
// trusting the certificate it made or pinning its key, openssl s_client
// offering each TLS version; a plain HTTP request answered in clear; bad
// key and certificate files refused at start; broken and slow handshakes
// closed within the head's deadline while others are served; handshakes
// stalled after their ClientHello held at most 256 at once, the oldest
// giving way to a good client. And collect
// over HTTPS: the same records as over HTTP, and a server whose certificate
// does not verify refused with its reason before anything is sent.
#include "files.h"
#include "logs.h"
#include "serve_client.h"
#include "sqlite_query.h"
#include "test_certs.h"
#include "tls_refusals.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

namespace snaplog::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::run_shell;
using support::shell_quoted;

constexpr uint32_t t0 = 1766556000;

void write_log(const fs::path& path, uint32_t n, uint32_t ctime = t0) {
    HeaderFields f;
    f.nitems = 2;
    f.ctime = ctime;
    LogBuilder b;
    b.header(f).address("N7:0").address("N7:1");
    for (uint32_t k = 0; k < n; ++k) {
        b.record(t0 + k / 4, {k, k * 3 + 1});
    }
    b.write(path);
}

std::string one(const fs::path& db, const std::string& sql) {
    const auto r = query(db, sql);
    return r.size() == 1 ? r[0] : "(" + std::to_string(r.size()) + " rows)";
}

std::string url_of(int port) {
    return "https://127.0.0.1:" + std::to_string(port) + "/";
}

TEST(ServeTls, RealClientsTrustTheCertificateItMade) {
    TempDir dir;
    three_column_log().write(dir / "log.bin");
    const fs::path cert = dir / "snaplog-serve.crt";
    const fs::path key = dir / "snaplog-serve.key";
    std::string fingerprint;
    {
        Serve s({"--tls", "--tls-dir", dir.path().string(), (dir / "log.bin").string()});
        ASSERT_TRUE(s.tls());
        const std::string err = s.process().err();
        EXPECT_NE(err.find(cert.string() + " (made now)"), std::string::npos) << err;
        EXPECT_NE(err.find(key.string()), std::string::npos) << err;
        // The key is its owner's alone and never printed.
        struct stat st{};
        ASSERT_EQ(::stat(key.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string key_text = support::read_file(key);
        const std::string key_body = key_text.substr(key_text.find('\n') + 1, 40);
        EXPECT_EQ(err.find(key_body), std::string::npos);
        EXPECT_EQ(s.process().out().find(key_body), std::string::npos);
        // The fingerprint printed is the certificate's, as openssl takes it.
        const auto x509 = run_shell("openssl x509 -noout -fingerprint -sha256 -in " +
                                    shell_quoted(cert.string()));
        ASSERT_EQ(x509.status, 0) << x509.out;
        EXPECT_EQ("SHA256:" + x509.out.substr(x509.out.find('=') + 1, 95), s.fingerprint());
        fingerprint = s.fingerprint();

        const std::string url = url_of(s.port());
        const auto curl = [&](const std::string& options) {
            return run_shell("curl -sS --max-time 10 " + options + " " + url + "api/status");
        };
        const auto ca = curl("--cacert " + shell_quoted(cert.string()));
        EXPECT_EQ(ca.status, 0) << ca.out;
        EXPECT_NE(ca.out.find("\"records\":"), std::string::npos) << ca.out;
        EXPECT_NE(curl("").status, 0) << "curl trusted a self-signed certificate";
        const auto pin = run_shell(
            "openssl x509 -in " + shell_quoted(cert.string()) +
            " -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | "
            "base64");
        ASSERT_EQ(pin.status, 0);
        const std::string spki = pin.out.substr(0, pin.out.find('\n'));
        EXPECT_EQ(curl("-k --pinnedpubkey sha256//" + spki).status, 0);
        EXPECT_EQ(curl("-k --pinnedpubkey sha256//AAAA" + spki.substr(4)).status, 90);

        // TLS 1.2 and 1.3 taken, 1.0 and 1.1 refused.
        const struct {
            const char* flag;
            const char* protocol; // nullptr: refused
        } versions[] = {{"-tls1", nullptr},
                        {"-tls1_1", nullptr},
                        {"-tls1_2", "TLSv1.2"},
                        {"-tls1_3", "TLSv1.3"}};
        for (const auto& v : versions) {
            SCOPED_TRACE(v.flag);
            const auto r = run_shell(
                "openssl s_client -brief -cipher DEFAULT@SECLEVEL=0 " + std::string(v.flag) +
                " -connect 127.0.0.1:" + std::to_string(s.port()) + " </dev/null 2>&1");
            if (v.protocol) {
                EXPECT_NE(r.out.find(std::string("Protocol version: ") + v.protocol),
                          std::string::npos)
                    << r.out;
            } else {
                EXPECT_EQ(r.out.find("Protocol version:"), std::string::npos) << r.out;
                EXPECT_NE(r.out.find("alert protocol version"), std::string::npos) << r.out;
            }
        }

        // Plain HTTP to the HTTPS port: a 400 in clear that says so, then the end.
        Connection plain(s.port());
        plain.send(get("/api/status"));
        const std::string answer = plain.read_to_end(5s);
        EXPECT_EQ(status_of(answer), 400) << answer;
        EXPECT_NE(answer.find("this server speaks HTTPS: " + url), std::string::npos) << answer;
        EXPECT_TRUE(plain.closed());
        // Requests inside TLS are served as over HTTP.
        EXPECT_EQ(status_of(fetch_tls(s.port(), get("/api/data"))), 200);
        EXPECT_EQ(status_of(fetch_tls(s.port(), get("/api/data", "", "evil.example"))), 403);
        // The head's rules hold inside TLS: a body is refused, a head too
        // large gets 431.
        EXPECT_EQ(status_of(fetch_tls(s.port(), "POST /api/data HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                "Content-Length: 5\r\n\r\nhello")),
                  405);
        EXPECT_EQ(status_of(fetch_tls(s.port(), get("/api/status", "X-Big: " + std::string(9000, 'x') +
                                                                     "\r\n"))),
                  431);
    }
    // The next start takes the same files.
    Serve again({"--tls", "--tls-dir", dir.path().string(), (dir / "log.bin").string()});
    EXPECT_EQ(again.fingerprint(), fingerprint);
    EXPECT_EQ(again.process().err().find("made now"), std::string::npos);
}

TEST(ServeTls, BadKeyOrCertificateFilesAreRefusedAtStart) {
    TempDir dir;
    three_column_log().write(dir / "log.bin");
    const TestCert a = make_test_cert(dir.path(), "a", {});
    const TestCert b = make_test_cert(dir.path(), "b", {});
    support::write_file(dir / "junk.pem", "not a certificate\n");
    fs::create_directories(dir / "half");
    support::write_file(dir / "half" / "snaplog-serve.key", support::read_file(a.key));
    const std::string log = (dir / "log.bin").string();
    const struct {
        std::vector<std::string> args;
        std::string file;
        std::string why;
    } cases[] = {
        {{"--tls-cert", (dir / "none.crt").string(), "--tls-key", a.key.string()},
         (dir / "none.crt").string(), "no such file"},
        {{"--tls-cert", (dir / "junk.pem").string(), "--tls-key", a.key.string()},
         (dir / "junk.pem").string(), "holds no PEM certificate"},
        {{"--tls-cert", a.cert.string(), "--tls-key", (dir / "junk.pem").string()},
         (dir / "junk.pem").string(), "holds no PEM private key"},
        {{"--tls-cert", a.cert.string(), "--tls-key", b.key.string()}, b.key.string(),
         "is not the key of the certificate in " + a.cert.string()},
        {{"--tls-dir", (dir / "half").string()}, (dir / "half" / "snaplog-serve.crt").string(),
         "missing while"},
        {{"--tls-cert", a.cert.string()}, "--tls-key", "go together"},
        {{"--tls"}, "--tls-dir", "--tls-cert FILE --tls-key FILE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> args{"serve", "--port", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(log);
        const RunResult r = run_snaplog(args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("serving"), std::string::npos) << r.out;
    }
    // The plant's certificate, given: served, its fingerprint printed.
    Serve s({"--tls-cert", a.cert.string(), "--tls-key", a.key.string(), log});
    const auto ca = run_shell("curl -sS --max-time 10 --cacert " + shell_quoted(a.cert.string()) +
                              " " + url_of(s.port()) + "api/status");
    EXPECT_EQ(ca.status, 0) << ca.out;
}

// Handshakes that never end, or end badly, hold a place only until the
// head's deadline (10 s from the connection), as slow heads do; garbage is
// refused at once; the server answers others meanwhile.
TEST(ServeTls, BrokenAndSlowHandshakesAreClosedWithinTheDeadline) {
    TempDir dir;
    three_column_log().write(dir / "log.bin");
    Serve s({"--tls", "--tls-dir", dir.path().string(), (dir / "log.bin").string()});
    const auto started = std::chrono::steady_clock::now();
    // A ClientHello's record header and the first bytes of its body only.
    const std::string half_hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    std::vector<std::unique_ptr<Connection>> silent, half;
    for (int i = 0; i < 250; ++i) {
        silent.push_back(std::make_unique<Connection>(s.port()));
        half.push_back(std::make_unique<Connection>(s.port()));
        half.back()->send(half_hello);
    }
    Connection garbage(s.port());
    garbage.send(std::string(300, '\xff'));
    Connection huge(s.port());
    huge.send(std::string("\x16\x03\x01\xff\xff", 5) + std::string(20000, 'A'));
    // A handshake done, then a head that drips in.
    Connection slow_head(s.port(), "127.0.0.1", 0, true);
    slow_head.send("GET /api/status HTTP/1.1\r\n");

    for (Connection* c : {&garbage, &huge}) {
        c->read_to_end(3s);
        EXPECT_TRUE(c->closed()) << "a broken handshake was not closed at once";
    }
    // 500 handshakes held: a new HTTPS client is served.
    const std::string status = fetch_tls(s.port(), get("/api/status"));
    EXPECT_EQ(status_of(status), 200) << status;

    const auto wait_closed = [&](Connection& c) {
        c.read_to_end(std::chrono::duration_cast<std::chrono::milliseconds>(
            started + 14s - std::chrono::steady_clock::now()));
        return c.closed();
    };
    EXPECT_TRUE(wait_closed(slow_head));
    EXPECT_TRUE(wait_closed(*silent.front()));
    EXPECT_TRUE(wait_closed(*half.back()));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 9s) << "closed before the deadline";
    for (auto* group : {&silent, &half}) {
        for (auto& c : *group) {
            c->read_to_end(1ms);
            if (!c->closed()) {
                c->read_to_end(2s);
            }
            ASSERT_TRUE(c->closed());
        }
    }
    EXPECT_EQ(status_of(fetch_tls(s.port(), get("/api/status"))), 200);
}

// A ClientHello as an OpenSSL client sends it first, caught in memory.
std::string client_hello() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_connect(ssl); // waits for the server: the hello is in `out`
    ERR_clear_error();
    char* bytes = nullptr;
    const long n = BIO_get_mem_data(out, &bytes);
    std::string hello(bytes, static_cast<std::size_t>(n));
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return hello;
}

TEST(ServeTls, StalledHandshakesPastTheBoundGiveWayOldestFirst) {
    TempDir dir;
    three_column_log().write(dir / "log.bin");
    Serve s({"--tls", "--tls-dir", dir.path().string(), (dir / "log.bin").string()});
    const std::string hello = client_hello();
    ASSERT_GT(hello.size(), 100u);
    ASSERT_EQ(hello[0], '\x16');
    // Handshakes stalled after a whole ClientHello, one after another, each
    // answered by the server (its session made) before the next: 40 more
    // than the server holds at once.
    constexpr std::size_t bound = 256, extra = 40;
    std::vector<std::unique_ptr<Connection>> stalled;
    for (std::size_t i = 0; i < bound + extra; ++i) {
        stalled.push_back(std::make_unique<Connection>(s.port()));
        ASSERT_TRUE(stalled.back()->send(hello));
        const auto answer = stalled.back()->read_some(5s);
        ASSERT_TRUE(answer && !answer->empty()) << "handshake " << i << " not answered";
    }
    // Whether a connection is still open: what the server sent read, no end.
    const auto open = [](Connection& c) {
        for (int i = 0; i < 100; ++i) {
            const auto part = c.read_some(2ms);
            if (!part) {
                return false;
            }
            if (part->empty()) {
                return true;
            }
        }
        return true;
    };
    // The oldest gave way (each before the next was answered), long before
    // the head's deadline; the newest hold.
    const auto until = std::chrono::steady_clock::now() + 2s;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < extra; ++i) {
        stalled[i]->read_to_end(std::max(1ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  until - std::chrono::steady_clock::now())));
        kept += stalled[i]->closed() ? 0u : 1u;
    }
    EXPECT_EQ(kept, 0u) << "of the oldest stalled handshakes";
    std::size_t held = 0;
    for (std::size_t i = extra; i < stalled.size(); ++i) {
        held += open(*stalled[i]) ? 1u : 0u;
    }
    EXPECT_EQ(held, bound);
    // A good client is served beside them, over and over (each time the
    // oldest stalled one gives way to it).
    for (int i = 0; i < 5; ++i) {
        const std::string status = fetch_tls(s.port(), get("/api/status"));
        EXPECT_EQ(status_of(status), 200) << status;
    }
}

TEST(CollectTls, AServerThatDoesNotVerifyIsRefusedWithItsReasonAndNothingSent) {
    TempDir dir;
    const auto failed = check_refusals(dir.path(), [&](const std::vector<std::string>& args) {
        support::RunOptions options;
        options.dir = dir.path();
        return support::run_program(SNAPLOG_BINARY, args, options);
    });
    for (const std::string& f : failed) {
        ADD_FAILURE() << f;
    }
    // The token never goes over plain http:// to another PC; https:// with
    // no way to trust the server is refused before any connection.
    RunResult r = run_snaplog({"collect", "--once", "http://10.9.9.9:8080", "--db",
                               (dir / "plant.db").string(), "--token-file",
                               (dir / "collect.token").string()});
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("use https://10.9.9.9:8080"), std::string::npos) << r.err;
    r = run_snaplog({"collect", "--once", "https://10.9.9.9:8080", "--db", (dir / "plant.db").string()});
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("--tls-fingerprint"), std::string::npos) << r.err;
    r = run_snaplog({"collect", "--once", "https://10.9.9.9:8080", "--tls-fingerprint", "SHA256:12:34",
                     "--db", (dir / "plant.db").string()});
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("not a SHA-256 fingerprint"), std::string::npos) << r.err;
}

TEST(CollectTls, TheSameRecordsOverHttpsAsOverHttp) {
    TempDir dir;
    const fs::path log = dir / "a.bin";
    write_log(log, 3000);
    const fs::path plain_db = dir / "plain.db";
    const fs::path tls_db = dir / "tls.db";
    {
        Serve s({log.string()});
        ASSERT_FALSE(s.tls());
        const RunResult r = run_snaplog({"collect", "--once", "-q", s.url(), "--db", plain_db.string()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    Serve s({"--tls", "--tls-dir", dir.path().string(), log.string()});
    ASSERT_TRUE(s.tls());
    RunResult r = run_snaplog({"collect", "--once", "-q", s.url(), "--tls-fingerprint",
                               s.fingerprint(), "--db", tls_db.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string all = "SELECT * FROM rows_1 ORDER BY record";
    ASSERT_EQ(query(tls_db, all).size(), 3000u);
    EXPECT_TRUE(query(plain_db, all) == query(tls_db, all)) << "the rows over HTTPS differ";
    // The certificate copied to the historian trusts it as well.
    r = run_snaplog({"collect", "--once", "-q", "https://localhost:" + std::to_string(s.port()),
                     "--tls-ca", (dir / "snaplog-serve.crt").string(), "--db", (dir / "ca.db").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(one(dir / "ca.db", "SELECT count(*) FROM rows_1"), "3000");
}

// A plant in one file: each server with its own pin and token; a line
// added while collect runs is taken without a restart, and a line it
// cannot take is named while the sources read before go on.
TEST(CollectTls, ASourcesFileIsReadAgainWhenItChanges) {
    TempDir dir;
    write_log(dir / "a.bin", 40);
    write_log(dir / "b.bin", 25, t0 + 3600);
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    Serve a({"--tls", "--tls-dir", (dir / "a").string(), (dir / "a.bin").string()});
    Serve b({"--tls", "--token-file", (dir / "b" / "b.token").string(), (dir / "b.bin").string()});
    ASSERT_NE(a.fingerprint(), b.fingerprint());
    const fs::path list = dir / "plant.sources";
    const fs::path db = dir / "plant.db";
    support::write_file(list, "# press line\n" + a.url() + " " + a.fingerprint() + "\n");
    Background collect({"collect", "--sources", list.string(), "--db", db.string()});
    const auto until = [&](const std::string& want) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (got != want && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(100ms);
            got = one_when_there(db, "SELECT group_concat(n) FROM (SELECT count(*) AS n FROM "
                                     "rows_1 GROUP BY log ORDER BY log)");
        }
        return got;
    };
    ASSERT_EQ(until("40"), "40") << collect.err();
    support::write_file(list, support::read_file(list) + b.url() + " SHA256:12\n");
    ASSERT_TRUE(collect.wait_for_err("is no SHA-256 fingerprint", 10s)) << collect.err();
    EXPECT_NE(collect.err().find("the sources read before stay"), std::string::npos);
    support::write_file(list, "# press line\n" + a.url() + " " + a.fingerprint() + "\n" +
                                  b.url() + " " + b.fingerprint() + " token=b/b.token\n");
    EXPECT_EQ(until("40,25"), "40,25") << collect.err();
    EXPECT_NE(collect.err().find("read again: 2 sources"), std::string::npos) << collect.err();
    collect.kill(SIGINT);
}

} // namespace
} // namespace snaplog::test
