// The servers that collect must refuse over https:// and those it must
// take, each with the reason collect gives: certificates expired, not yet
// valid, for another name, of an unknown issuer (self-signed without a
// pin), a pin that differs, and a server that drops the connection in the
// middle of the handshake. Each is served in turn by a small TLS server on
// loopback that records what the client sent inside TLS: from a server
// refused, nothing (the token never leaves). Shared by the Linux test and
// the Windows build's (tls_refusals.cpp runs snaplog.exe under Wine) (POSIX).
//
//   std::vector<std::string> failed = check_refusals(dir, collect);
//   // collect(args): runs `snaplog ARGS` with `dir` as its working folder
#pragma once

#include "child_process.h"
#include "test_certs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace snaplog::test {

// A TLS server on a loopback port of its own that records what the client
// sends inside TLS: the request with its token, or nothing when the client
// refused the server. With `drop`, it reads the ClientHello and ends the
// connection without an answer.
class TlsProbe {
public:
    explicit TlsProbe(const TestCert& cert, bool drop = false) : drop_(drop) {
        std::signal(SIGPIPE, SIG_IGN); // a client that leaves mid-handshake
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx_, cert.cert.c_str());
        SSL_CTX_use_PrivateKey_file(ctx_, cert.key.c_str(), SSL_FILETYPE_PEM);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), size);
        ::listen(listener_, 8);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TlsProbe() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(ctx_);
    }
    TlsProbe(const TlsProbe&) = delete;
    TlsProbe& operator=(const TlsProbe&) = delete;
    int port() const { return port_; }
    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Connections the probe dropped after their first bytes.
    int dropped() const { return dropped_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int fd = ::accept(listener_, nullptr, nullptr);
            timeval tv{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            if (drop_) {
                char hello[4096];
                if (::recv(fd, hello, sizeof hello, 0) > 0) {
                    ++dropped_;
                }
                ::close(fd);
                continue;
            }
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                char buffer[4096];
                int n = 0;
                while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
                    std::lock_guard lock(mutex_);
                    received_.append(buffer, static_cast<std::size_t>(n));
                }
            }
            ERR_clear_error();
            SSL_free(ssl);
            ::close(fd);
        }
    }
    bool drop_;
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> dropped_{0};
    std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

// collect run with its arguments (file names relative to the folder of
// the certificates): its exit status and what it printed.
using Collector = std::function<support::RunResult(const std::vector<std::string>& args)>;

// Makes the certificates and the token file in `dir` and meets `collect`
// with each server in turn: a server that verifies gets the request with
// the token; every other is refused with its reason and gets nothing.
// Returns what went otherwise, one text a case (empty: all as they should).
inline std::vector<std::string> check_refusals(const std::filesystem::path& dir,
                                               const Collector& collect) {
    const TestCert ca = make_test_cert(dir, "plant-ca", {.ca = true});
    const TestCert other_ca = make_test_cert(dir, "other-ca", {.ca = true});
    const TestCert good = make_test_cert(dir, "good", {}, &ca);
    const TestCert expired =
        make_test_cert(dir, "expired", {.from_days = -30, .until_days = -1}, &ca);
    const TestCert early = make_test_cert(dir, "early", {.from_days = 2, .until_days = 30}, &ca);
    const TestCert elsewhere =
        make_test_cert(dir, "elsewhere", {.alt_names = "DNS:plc9.example,IP:10.9.9.9"}, &ca);
    const TestCert self = make_test_cert(dir, "self", {});
    const auto fingerprint_of = [](const TestCert& c) {
        const auto r = support::run_shell("openssl x509 -noout -fingerprint -sha256 -in " +
                                          support::shell_quoted(c.cert.string()));
        return "SHA256:" + r.out.substr(r.out.find('=') + 1, 95);
    };
    const auto file = [](const TestCert& c) { return c.cert.filename().string(); };
    const std::string secret = "a-token-of-the-plant-0123456789";
    {
        std::FILE* f = std::fopen((dir / "collect.token").c_str(), "w");
        std::fputs((secret + "\n").c_str(), f);
        std::fclose(f);
    }
    const struct {
        const TestCert* served;
        std::vector<std::string> trust;
        std::string why; // empty: verified, and the request sent
        bool drop = false;
    } cases[] = {
        {&good, {"--tls-ca", file(ca)}, ""},
        {&self, {"--tls-fingerprint", fingerprint_of(self)}, ""},
        {&self, {"--tls-ca", file(self)}, ""},
        {&expired, {"--tls-ca", file(ca)}, "certificate has expired"},
        {&expired, {"--tls-fingerprint", fingerprint_of(expired)}, "certificate has expired"},
        {&early, {"--tls-ca", file(ca)}, "certificate is not yet valid"},
        {&elsewhere, {"--tls-ca", file(ca)}, "is not for 127.0.0.1 (wrong name)"},
        {&good, {"--tls-ca", file(other_ca)}, "unknown issuer"},
        {&self, {"--tls-ca", file(ca)}, "unknown issuer"},
        {&self, {"--tls-fingerprint", fingerprint_of(good)}, "fingerprint differs: " + fingerprint_of(self)},
        {&good, {"--tls-ca", file(ca)}, "the connection ended during the TLS handshake", true},
    };
    std::vector<std::string> failed;
    for (const auto& c : cases) {
        const std::string what = c.served->cert.filename().string() + " " + c.trust[0] + " " +
                                 c.trust[1] + (c.drop ? " (dropped mid-handshake)" : "");
        TlsProbe probe(*c.served, c.drop);
        std::vector<std::string> args{"collect", "--once", "https://127.0.0.1:" + std::to_string(probe.port()),
                                      "--db", "plant.db", "--token-file", "collect.token"};
        args.insert(args.end(), c.trust.begin(), c.trust.end());
        const support::RunResult r = collect(args);
        const std::string printed = r.out + r.err;
        if (c.why.empty()) {
            if (probe.received().find("Authorization: Bearer " + secret) == std::string::npos) {
                failed.push_back(what + ": the request with the token did not come: " + printed);
            }
        } else if (r.status == 0 || printed.find(c.why) == std::string::npos) {
            failed.push_back(what + ": not refused with \"" + c.why + "\" (status " +
                             std::to_string(r.status) + "): " + printed);
        } else if (!probe.received().empty()) {
            failed.push_back(what + ": sent to a server that did not verify: " + probe.received());
        } else if (c.drop && probe.dropped() == 0) {
            failed.push_back(what + ": no connection came to be dropped");
        }
    }
    return failed;
}

} // namespace snaplog::test
