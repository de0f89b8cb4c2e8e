// A client's connection to a server, plain TCP or TLS behind one face, for
// collect's feeds:
//
//   ClientConnection c = ClientConnection::open(host, port, tls, trust, timeout);
//   c.send_all(request, timeout);   // then poll c.fd() (or c.pending()) and
//   c.receive_some(buffer, size);   // read as receive_some does
//
// With TLS the server's certificate is verified (net/tls.h) before open
// returns: nothing is sent to a server that did not verify.
#pragma once

#include "net/socket.h"
#include "net/tls.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace snaplog::cli {

class ClientConnection {
public:
    // Connects to `host`:`port` within `timeout`, with TLS when `tls` is
    // set (trusting as `trust` says). Throws std::runtime_error with the
    // reason (TlsError for the certificate's).
    // `stop`, when given, ends the wait for the connection when set.
    static ClientConnection open(const std::string& host, int port, bool tls,
                                 const TlsTrust& trust, std::chrono::milliseconds timeout,
                                 const std::atomic<bool>* stop = nullptr);
    ClientConnection() = default;
    ~ClientConnection();
    ClientConnection(ClientConnection&& other) noexcept;
    ClientConnection& operator=(ClientConnection&& other) noexcept;
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    bool is_open() const { return fd_ != invalid_socket; }
    SocketHandle fd() const { return fd_; }
    // Bytes that can be read now although a poll shows none (TLS).
    bool pending() const { return tls_ && tls_->pending() > 0; }
    // Whether a read that would block waits for room to write (TLS).
    bool wants_write() const { return tls_ && tls_->wants_write(); }

    // As receive_some: bytes read, io_closed, io_would_block or io_failed.
    long receive_some(char* into, std::size_t size);
    // All of `bytes` within `timeout`; false when it could not (or `stop` was set).
    bool send_all(std::string_view bytes, std::chrono::milliseconds timeout);
    bool send_all(std::string_view bytes, std::chrono::milliseconds timeout,
                  const std::atomic<bool>& stop);
    void close();

private:
    SocketHandle fd_ = invalid_socket;
    std::unique_ptr<TlsSession> tls_;
};

} // namespace snaplog::cli
