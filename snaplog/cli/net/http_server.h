// snaplog serve's HTTP/1.1 server: one thread polls every connection and
// holds nothing for it but the bytes of its request head (at most
// max_head_bytes) until the head is whole, within a total deadline. A whole
// request goes to the router, which answers it at once (cheap answers, on the
// poll thread), or gives work for one of a few worker threads (heavy answers;
// past their number 503), or a stream that runs on a thread of its own (event
// streams). Every answer leaves in one write where the socket takes it, with
// TCP_NODELAY; pipelined requests are answered in order, one at a time.
// With TLS, the handshake runs in the same loop, never waiting, within the
// same deadline and the same count of waiting connections as the head that
// follows it; at most max_handshakes of them hold a TLS session at once (the
// oldest gives way to the newest); a plain HTTP request there is answered
// 400 in clear.
#pragma once

#include "net/http_head.h"
#include "net/socket.h"
#include "net/tls.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace snaplog::cli {

struct HttpResponse {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool close = false; // end the connection after this answer
    // Kept until the answer has been written whole or its connection ended
    // (what the answer's memory is counted against).
    std::shared_ptr<const void> hold;
};

// A plain-text answer: `message` and a line end.
HttpResponse text_response(int status, const std::string& message);

// The bytes of a response: status line, the given headers, Content-Type,
// Content-Length and Connection, then the body unless `head_only`.
std::string response_bytes(const HttpResponse& response, bool head_only, bool keep_alive);

// A stream's way to its client, on the stream's own thread.
class StreamWriter {
public:
    // `tls`: the connection's TLS session, or null for plain HTTP.
    StreamWriter(SocketHandle fd, TlsSession* tls, std::chrono::milliseconds timeout,
                 const std::atomic<bool>& stop)
        : fd_(fd), tls_(tls), timeout_(timeout), stop_(stop) {}
    // Sends `bytes` whole; false once the client is gone, too slow (the
    // write timeout passed) or the server stops.
    bool write(std::string_view bytes) { return send(bytes, timeout_, stop_); }
    bool stopping() const { return stop_; }
    // Whether the client has ended the connection (or it broke), looked at
    // without waiting, so that a stream with nothing to send lets go of its
    // place at once. Bytes the client sent meanwhile are read and dropped:
    // a stream takes no requests.
    bool client_left() {
        char dropped[512];
        for (int i = 0; i < 8; ++i) {
            const long n = tls_ ? tls_->read(dropped, sizeof dropped)
                                : receive_some(fd_, dropped, sizeof dropped);
            if (n == io_would_block) {
                return false;
            }
            if (n <= 0) {
                return true;
            }
        }
        return false;
    }
    // Sends a stream's last bytes even while the server stops, waiting for
    // room half a second at most; false when they did not all go.
    bool write_final(std::string_view bytes) {
        static const std::atomic<bool> never{false};
        return send(bytes, std::chrono::milliseconds(500), never);
    }

private:
    bool send(std::string_view bytes, std::chrono::milliseconds timeout,
              const std::atomic<bool>& stop) {
        return tls_ ? tls_->write_all(bytes, timeout, stop) : send_all(fd_, bytes, timeout, stop);
    }

    SocketHandle fd_;
    TlsSession* tls_;
    std::chrono::milliseconds timeout_;
    const std::atomic<bool>& stop_;
};

struct Route {
    enum class Kind { answer, heavy, stream };
    Kind kind = Kind::answer;
    // answer: the response; stream: its head (status, type, headers), sent
    // without a length, the body ending with the connection.
    HttpResponse response;
    std::function<HttpResponse()> work;         // heavy: run on a worker
    std::function<void(StreamWriter&)> stream;  // stream: run on a thread of its own
};

struct ServerLimits {
    std::size_t max_waiting = 1000;                    // connections between requests, at most
    std::chrono::milliseconds head_time{10000};        // to send a whole request head
    std::chrono::milliseconds write_time{5000};        // to take a whole answer
    std::size_t heavy_workers = 4;                     // heavy answers at once; more get 503
    // TLS handshakes with a session made (their client's first record
    // whole) and not yet done, at most: some 43 KB each while they wait.
    std::size_t max_handshakes = 256;
};

class HttpServer {
public:
    // Routes a whole request; may throw (answered 500). Called on the poll thread.
    using Router = std::function<Route(const HttpRequest&)>;

    // With `tls`, every connection speaks HTTPS.
    HttpServer(Listener listener, Router router, ServerLimits limits,
               std::optional<TlsServerContext> tls = std::nullopt);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Serves until `stop` is set; then ends every connection and stream and
    // returns within a second. Returns false when a heavy answer was still
    // being made then: its worker still runs the router's work, so the
    // caller must end the process (std::_Exit) rather than destroy what that
    // work uses. Throws std::runtime_error when polling fails.
    bool run(const std::atomic<bool>& stop);

private:
    struct Impl;
    Impl* impl_;
};

} // namespace snaplog::cli
