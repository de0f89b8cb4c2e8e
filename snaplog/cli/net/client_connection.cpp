// A client's connection, plain or TLS.
#include "net/client_connection.h"

#include <atomic>
#include <utility>

namespace snaplog::cli {

// Opens a TCP socket, lays a TLS session over it when asked, and then sends and receives through
// whichever of the two is in use. The presence of tls_ makes that choice on each call. The object
// owns both the socket and the session; moving hands them over, and close() or the destructor
// releases them.
ClientConnection ClientConnection::open(const std::string& host, int port, bool tls,
                                        const TlsTrust& trust, std::chrono::milliseconds timeout,
                                        const std::atomic<bool>* stop) {
    // Fixed before connecting, so both steps share one timeout: of 5000 ms, a connect that takes
    // 1800 leaves 3200 for TLS. If nothing is left, TLS still gets 1 ms rather than zero or a
    // negative time.
    const auto until = std::chrono::steady_clock::now() + timeout;
    ClientConnection c;
    c.fd_ = connect_to(host, port, timeout, stop);
    if (tls) {
        const auto left = std::max(std::chrono::milliseconds(1),
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       until - std::chrono::steady_clock::now()));
        // If this throws, c already holds the socket and its destructor closes it.
        c.tls_ = std::make_unique<TlsSession>(TlsSession::connect(c.fd_, host, trust, left));
    }
    return c;
}

ClientConnection::~ClientConnection() {
    close();
}

ClientConnection::ClientConnection(ClientConnection&& other) noexcept {
    *this = std::move(other);
}

ClientConnection& ClientConnection::operator=(ClientConnection&& other) noexcept {
    // Without this test, assigning an object to itself would close its own connection.
    if (this != &other) {
        close();
        // Leaves the other object with invalid_socket, so its destructor does not close the handle
        // now held here.
        fd_ = std::exchange(other.fd_, invalid_socket);
        tls_ = std::move(other.tls_);
    }
    return *this;
}

long ClientConnection::receive_some(char* into, std::size_t size) {
    // The cli:: is needed because the member of the same name hides the free function.
    return tls_ ? tls_->read(into, size) : cli::receive_some(fd_, into, size);
}

bool ClientConnection::send_all(std::string_view bytes, std::chrono::milliseconds timeout) {
    static const std::atomic<bool> never{false};
    return send_all(bytes, timeout, never);
}

bool ClientConnection::send_all(std::string_view bytes, std::chrono::milliseconds timeout,
                                const std::atomic<bool>& stop) {
    return tls_ ? tls_->write_all(bytes, timeout, stop) : cli::send_all(fd_, bytes, timeout, stop);
}

void ClientConnection::close() {
    // The session was made on fd_, so it goes while that handle is still open. A second call finds
    // nothing left to release.
    tls_.reset();
    if (fd_ != invalid_socket) {
        close_socket(fd_);
        fd_ = invalid_socket;
    }
}

} // namespace snaplog::cli
