// The sockets under serve's HTTP server and collect's feed client, one
// contract for POSIX and Windows (Winsock 2, WSAPoll): a listening socket and
// what it is bound to, a connection made within a time, non-blocking reads
// and writes, a poll over many sockets, and a waker that ends a poll from
// another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace snaplog::cli {

// A socket descriptor (a SOCKET on Windows); invalid_socket when none.
using SocketHandle = std::intptr_t;
constexpr SocketHandle invalid_socket = -1;

// A listening socket and the address it is bound to, as the system took it.
struct Listener {
    SocketHandle fd = invalid_socket;
    int port = 0;
    // Whether the bound address is a loopback one (127.0.0.0/8, ::1, or
    // ::ffff:127.x.y.z), whatever spelling --bind used.
    bool loopback = false;
    std::string numeric_host; // the bound address in its numeric form ("127.0.0.1", "::1")
};

// Listens on `bind` (a name or a numeric address) and `port` (0: any free
// one). Throws std::runtime_error with the reason in words when it cannot
// ("the port is in use: ...", see listen_error.h).
Listener listen_on(const std::string& bind, int port);

// A connection accepted from the listener, non-blocking with TCP_NODELAY, or
// invalid_socket when none is waiting or none can be taken; then
// `out_of_descriptors` tells whether the process has no descriptor left.
SocketHandle accept_connection(SocketHandle listener, bool& out_of_descriptors);

// Raises the number of files the process may hold open to the most the
// system allows it (POSIX; Windows has no such limit on sockets).
void raise_open_file_limit();

// A connection to `host` (a name or a numeric address) on `port`, made
// within `timeout`, non-blocking with TCP_NODELAY. Throws std::runtime_error
// saying why when it cannot be made, or when `stop` (looked at every 100 ms
// while the connection is being made) is set.
SocketHandle connect_to(const std::string& host, int port, std::chrono::milliseconds timeout,
                        const std::atomic<bool>* stop = nullptr);

// What a read or a write did: the bytes moved (> 0), or one of these.
constexpr long io_closed = 0;       // the peer ended the connection (reads only)
constexpr long io_would_block = -1; // nothing can move now
constexpr long io_failed = -2;      // the connection is broken

long receive_some(SocketHandle fd, char* into, std::size_t size);
long send_some(SocketHandle fd, const char* from, std::size_t size);

// Sends all of `bytes` on a non-blocking socket, waiting for room at most
// `timeout` in all. Returns false when the time runs out, the connection
// breaks, or `stop` is set (looked at every 100 ms).
bool send_all(SocketHandle fd, std::string_view bytes, std::chrono::milliseconds timeout,
              const std::atomic<bool>& stop);

void shutdown_sending(SocketHandle fd);
// Ends a connection both ways so that a thread blocked on it wakes.
void shutdown_both(SocketHandle fd);
void close_socket(SocketHandle fd);

struct PollItem {
    SocketHandle fd = invalid_socket;
    bool want_read = false;
    bool want_write = false;
    bool readable = false; // also set on an error or hang-up
    bool writable = false;
};

// Waits up to `timeout_ms` until an item can move; fills in readable and
// writable. Returns false when the poll itself failed.
bool poll_sockets(std::vector<PollItem>& items, int timeout_ms);

// A socket that another thread makes readable, to end a poll early.
class Waker {
public:
    Waker(); // throws std::runtime_error when no loopback socket can be made
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    SocketHandle fd() const { return fd_; }
    void wake();
    void drain();

private:
    SocketHandle fd_ = invalid_socket;
};

} // namespace snaplog::cli
