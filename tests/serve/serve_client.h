// snaplog serve run as a child process for the tests, and a raw HTTP client
// on loopback sockets that sends exactly the bytes a test gives, in clear or
// inside TLS (OpenSSL, the server's certificate not checked: the tests that
// check it use curl, openssl s_client, chromium and collect) (POSIX).
#pragma once

#include "run_snaplog.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace snaplog::test {

// The port that a serve in the background listens on, from its first line
// ("... at http://127.0.0.1:PORT/ (Ctrl-C stops)"), once it has printed it;
// throws std::runtime_error when it did not start.
inline int serve_port(support::Background& serve) {
    if (!serve.wait_for("/ (Ctrl-C stops)")) {
        throw std::runtime_error("serve did not start: " + serve.err());
    }
    const std::string& out = serve.out();
    return std::atoi(out.c_str() + out.rfind(':', out.find("/ (Ctrl-C")) + 1);
}

// `snaplog serve ARGS --port 0 LOG` in the background, its port read from
// its first line. With `as_nobody` (when run as root) it runs as the user
// nobody, for whom taking a file's rights away counts.
class Serve {
public:
    explicit Serve(std::vector<std::string> args, int port = 0, bool as_nobody = false)
        : process_(program(as_nobody), command(std::move(args), port, as_nobody)),
          port_(serve_port(process_)) {
        tls_ = process_.out().find("at https://") != std::string::npos;
        if (tls_) {
            const std::string mark = "fingerprint SHA256:";
            if (!process_.wait_for_err(mark)) {
                throw std::runtime_error("serve named no fingerprint: " + process_.err());
            }
            const std::string err = process_.err();
            fingerprint_ = err.substr(err.find(mark) + 12, 7 + 95);
        }
    }
    int port() const { return port_; }
    bool tls() const { return tls_; }
    // The certificate's fingerprint as serve printed it ("SHA256:AB:..").
    const std::string& fingerprint() const { return fingerprint_; }
    // Its address for collect: https:// or http://127.0.0.1:PORT.
    std::string url() const {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }
    support::Background& process() { return process_; }

private:
    static std::string program(bool as_nobody) {
        return as_nobody ? "/usr/bin/setpriv" : SNAPLOG_BINARY;
    }
    static std::vector<std::string> command(std::vector<std::string> args, int port, bool as_nobody) {
        args.insert(args.begin(), {"serve", "--port", std::to_string(port), "--interval", "0.02"});
        if (as_nobody) {
            const passwd* nobody = ::getpwnam("nobody");
            if (nobody == nullptr) {
                throw std::runtime_error("there is no user nobody to run serve as");
            }
            args.insert(args.begin(), {"--reuid=" + std::to_string(nobody->pw_uid),
                                       "--regid=" + std::to_string(nobody->pw_gid),
                                       "--clear-groups", SNAPLOG_BINARY});
        }
        return args;
    }
    support::Background process_;
    int port_ = 0;
    bool tls_ = false;
    std::string fingerprint_;
};

// One TCP connection to 127.0.0.1 (or `address`), closed at the end.
class Connection {
public:
    explicit Connection(int port, const char* address = "127.0.0.1", int receive_buffer = 0,
                        bool tls = false) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address, &a.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot connect");
        }
        if (tls) {
            ctx_ = SSL_CTX_new(TLS_client_method());
            // A read that met only a record of the handshake's (a session
            // ticket) returns rather than waiting on for data.
            SSL_CTX_clear_mode(ctx_, SSL_MODE_AUTO_RETRY);
            ssl_ = SSL_new(ctx_);
            SSL_set_fd(ssl_, fd_);
            // The handshake waits 10 s at most for the server.
            timeval wait{10, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            const int shaken = SSL_connect(ssl_);
            wait = timeval{};
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            if (shaken != 1) {
                ERR_clear_error();
                SSL_free(ssl_);
                SSL_CTX_free(ctx_);
                ::close(fd_);
                throw std::runtime_error("no TLS handshake");
            }
        }
    }
    ~Connection() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends all of `bytes`; false when the connection refuses them.
    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const auto n = ssl_ ? SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                                : ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads what comes within `timeout`; nullopt at the end of the
    // connection (or an error), "" when nothing came in time. (Inside TLS,
    // records of the handshake's, such as session tickets, are no data:
    // the wait goes on for data within the same time.)
    std::optional<std::string> read_some(std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if ((!ssl_ || SSL_pending(ssl_) == 0) &&
                ::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) {
                return std::string();
            }
            char buffer[65536];
            const auto n = ssl_ ? SSL_read(ssl_, buffer, sizeof buffer) : ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0 && ssl_ && SSL_get_error(ssl_, static_cast<int>(n)) == SSL_ERROR_WANT_READ) {
                continue;
            }
            if (n <= 0) {
                ERR_clear_error();
                return std::nullopt;
            }
            return std::string(buffer, static_cast<std::size_t>(n));
        }
    }

    // Everything until the peer closes, or until `timeout` passes in all.
    // (What read_response took beyond its response comes first.)
    std::string read_to_end(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::string all;
        all.swap(pending_);
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            const auto part = read_some(std::chrono::milliseconds(50));
            if (!part) {
                closed_ = true;
                break;
            }
            all += *part;
        }
        return all;
    }

    // Whether read_to_end saw the peer close.
    bool closed() const { return closed_; }

    // Reads one whole response (its head and a Content-Length body) within
    // `timeout`, keeping what follows for the next; "" when none came whole.
    std::string read_response(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const std::size_t end = pending_.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::size_t length = 0;
                const std::size_t cl = pending_.find("Content-Length: ");
                if (cl != std::string::npos && cl < end) {
                    length = std::strtoul(pending_.c_str() + cl + 16, nullptr, 10);
                }
                if (pending_.size() >= end + 4 + length) {
                    std::string response = pending_.substr(0, end + 4 + length);
                    pending_.erase(0, end + 4 + length);
                    return response;
                }
            }
            if (std::chrono::steady_clock::now() >= until) {
                return "";
            }
            const auto part = read_some(std::chrono::milliseconds(20));
            if (!part) {
                return "";
            }
            pending_ += *part;
        }
    }

private:
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string pending_;
    bool closed_ = false;
};

// The status of a response's bytes, 0 when there is no status line.
inline int status_of(const std::string& response) {
    if (!response.starts_with("HTTP/1.1 ") || response.size() < 12) {
        return 0;
    }
    return std::atoi(response.c_str() + 9);
}

inline std::string body_of(const std::string& response) {
    const std::size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// A GET of `target` with the given extra header lines (each ending CRLF).
inline std::string get(const std::string& target, const std::string& extra = "",
                       const std::string& host = "127.0.0.1") {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

// One request on a connection of its own: the response, "" when none came.
inline std::string fetch(int port, const std::string& request,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5),
                         bool tls = false) {
    Connection c(port, "127.0.0.1", 0, tls);
    c.send(request);
    return c.read_response(timeout);
}

// fetch over TLS (a server bound elsewhere than loopback, or with --tls).
inline std::string fetch_tls(int port, const std::string& request) {
    return fetch(port, request, std::chrono::seconds(5), true);
}

} // namespace snaplog::test
