// snaplog serve bound to an address other than loopback: it speaks HTTPS
// only, asks for the token of its --token-file on every path (made on the
// first start, never shown), and the page takes it once from a link, for a
// Secure cookie of its port that holds a key of this run, not the token.
#include "files.h"
#include "logs.h"
#include "serve_client.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace snaplog::test {
namespace {

const char* const every_path[] = {"/", "/api/data", "/api/status", "/api/events",
                                  "/api/feed", "/nope"};

TEST(ServeToken, AnAddressOtherThanLoopbackNeedsATokenFile) {
    TempDir dir;
    three_column_log().write(dir / "log.bin");
    const RunResult r = run_snaplog({"serve", "--port", "0", "--bind", "0.0.0.0",
                                     (dir / "log.bin").string()});
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("--token-file"), std::string::npos) << r.err;
}

TEST(ServeToken, EveryRequestNeedsTheToken) {
    TempDir dir;
    three_column_log().write(dir / "log.bin");
    const auto token_file = dir / "serve.token";
    Serve s({"--bind", "0.0.0.0", "--token-file", token_file.string(), (dir / "log.bin").string()});
    // Made now, for its owner alone, and named but never shown.
    std::string token = support::read_file(token_file);
    while (!token.empty() && token.back() == '\n') {
        token.pop_back();
    }
    ASSERT_EQ(token.size(), 64u);
    struct stat st{};
    ASSERT_EQ(::stat(token_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string err = s.process().err();
    EXPECT_NE(err.find(token_file.string()), std::string::npos) << err;
    EXPECT_EQ(err.find(token), std::string::npos);
    EXPECT_EQ(s.process().out().find(token), std::string::npos);
    // How to open the page: the link's form, with where the token is.
    const std::string out = s.process().out();
    EXPECT_NE(out.find("snaplog: open https://HOST:" + std::to_string(s.port()) +
                       "/?token=TOKEN, with HOST this PC's name or address and TOKEN from " +
                       token_file.string() + "\n"),
              std::string::npos)
        << out;

    const std::string wrong = std::string(token.size() - 1, 'a') + (token.back() == 'a' ? "b" : "a");
    for (const char* path : every_path) {
        SCOPED_TRACE(path);
        for (const std::string& extra : std::vector<std::string>{std::string(), "Authorization: Bearer " + wrong + "\r\n",
                                        "Authorization: Bearer " + token.substr(0, 63) + "\r\n",
                                        "Authorization: Basic " + token + "\r\n",
                                        "Cookie: snaplog_token=" + wrong + "\r\n"}) {
            const std::string response = fetch_tls(s.port(), get(path, extra, "plc1.example"));
            EXPECT_EQ(status_of(response), 401) << extra;
            EXPECT_EQ(response.find("N7:0"), std::string::npos);
        }
    }
    const std::string bearer = "Authorization: Bearer " + token + "\r\n";
    EXPECT_EQ(status_of(fetch_tls(s.port(), get("/api/status", bearer, "plc1.example"))), 200);
    const std::string data = fetch_tls(s.port(), get("/api/data", bearer, "plc1.example"));
    EXPECT_EQ(status_of(data), 200);
    EXPECT_NE(data.find("N7:0"), std::string::npos);

    // The link: a key of this run into an HttpOnly cookie named with the
    // port, the old cookie of no port taken away, and the address without
    // the token.
    const std::string link = fetch_tls(s.port(), get("/?token=" + token, "", "plc1.example"));
    EXPECT_EQ(status_of(link), 303);
    EXPECT_NE(link.find("\r\nLocation: /\r\n"), std::string::npos) << link;
    const std::string name = "snaplog_token_" + std::to_string(s.port());
    const std::string set = "\r\nSet-Cookie: " + name + "=";
    const std::size_t at = link.find(set);
    ASSERT_NE(at, std::string::npos) << link;
    const std::size_t key_at = at + set.size();
    const std::string key = link.substr(key_at, link.find(';', key_at) - key_at);
    EXPECT_EQ(key.size(), 64u);
    EXPECT_NE(key, token) << "the token itself in a cookie that every port of the host gets";
    EXPECT_NE(link.find(key + "; Path=/; HttpOnly; SameSite=Strict; Secure\r\n"), std::string::npos) << link;
    EXPECT_NE(link.find("\r\nSet-Cookie: snaplog_token=; Path=/; Max-Age=0;"), std::string::npos)
        << link;
    EXPECT_EQ(status_of(fetch_tls(s.port(), get("/?token=" + wrong, "", "plc1.example"))), 401);
    const struct {
        std::string cookie;
        int status;
    } cookies[] = {
        {"other=1; " + name + "=" + key, 200},
        {"snaplog_token=" + token, 401},                 // the old cookie
        {name + "=" + token, 401},                       // the token is not the key
        {"snaplog_token_1=" + key, 401},                 // another port's
        {name + "=" + key.substr(0, 63) + "x", 401},
    };
    for (const auto& c : cookies) {
        const std::string r = fetch_tls(s.port(), get("/", "Cookie: " + c.cookie + "\r\n", "plc1.example"));
        EXPECT_EQ(status_of(r), c.status) << c.cookie;
        // A browser that still sends the old cookie is told to drop it.
        EXPECT_EQ(r.find("\r\nSet-Cookie: snaplog_token=; Path=/; Max-Age=0;") != std::string::npos,
                  c.cookie.starts_with("snaplog_token="))
            << c.cookie;
    }
    // Another serve of the same token file takes the token, but not the
    // first one's key, whatever the cookie's name.
    Serve other({"--bind", "0.0.0.0", "--token-file", token_file.string(), (dir / "log.bin").string()});
    const std::string other_name = "snaplog_token_" + std::to_string(other.port());
    EXPECT_EQ(status_of(fetch_tls(other.port(), get("/api/status", bearer, "plc1.example"))), 200);
    for (const std::string& cookie : {name + "=" + key, other_name + "=" + key}) {
        EXPECT_EQ(status_of(fetch_tls(other.port(), get("/", "Cookie: " + cookie + "\r\n", "plc1.example"))),
                  401)
            << cookie;
    }
}

TEST(ServeToken, AGivenTokenFileIsKept) {
    TempDir dir;
    three_column_log().write(dir / "log.bin");
    const auto token_file = dir / "serve.token";
    support::write_file(token_file, "  my-own-token-of-some-length \n");
    Serve s({"--bind", "0.0.0.0", "--token-file", token_file.string(), (dir / "log.bin").string()});
    EXPECT_EQ(support::read_file(token_file), "  my-own-token-of-some-length \n");
    EXPECT_EQ(status_of(fetch_tls(s.port(), get("/api/status",
                                            "Authorization: Bearer my-own-token-of-some-length\r\n"))),
              200);
    support::write_file(dir / "short.token", "short\n");
    const RunResult r = run_snaplog({"serve", "--port", "0", "--bind", "0.0.0.0", "--token-file",
                                     (dir / "short.token").string(), (dir / "log.bin").string()});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("16 characters"), std::string::npos) << r.err;
}

} // namespace
} // namespace snaplog::test
