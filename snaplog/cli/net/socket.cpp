// The sockets under snaplog serve: POSIX and Winsock behind one contract.
#include "net/socket.h"

#include "net/listen_error.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace snaplog::cli {

namespace {

#ifdef _WIN32
using native_socket = SOCKET;
using pollfd_t = WSAPOLLFD;
int last_error() { return WSAGetLastError(); }
bool would_block(int e) { return e == WSAEWOULDBLOCK || e == WSAEINTR; }
constexpr int send_flags = 0;

void start_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
            throw std::runtime_error("Winsock cannot be started");
        }
    });
}
#else
using native_socket = int;
using pollfd_t = pollfd;
int last_error() { return errno; }
// An interrupted call counts as one that would block: nothing moved and the socket is intact, so
// the caller tries again rather than dropping the connection.
bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }
// Without this flag, a send to a peer that has gone raises SIGPIPE, which ends the process by
// default; with it the send fails and becomes io_failed.
constexpr int send_flags = MSG_NOSIGNAL;
void start_winsock() {}
#endif

#ifdef _WIN32
// Winsock takes lengths as int, so a larger buffer is cut to 2^30 bytes before the cast; the call
// then moves only a part, and send_all loops for the rest.
int io_size(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, 1u << 30)); }
int address_size(std::size_t n) { return static_cast<int>(n); }
#else
std::size_t io_size(std::size_t n) { return n; }
socklen_t address_size(socklen_t n) { return n; }
#endif

native_socket native(SocketHandle fd) { return static_cast<native_socket>(fd); }

void set_non_blocking(SocketHandle fd) {
#ifdef _WIN32
    u_long on = 1;
    ioctlsocket(native(fd), static_cast<long>(FIONBIO), &on);
#else
    // The flags are read first and O_NONBLOCK added to them, as F_SETFL replaces the whole set.
    const int flags = fcntl(native(fd), F_GETFL, 0);
    fcntl(native(fd), F_SETFL, flags | O_NONBLOCK);
#endif
}

void set_option(SocketHandle fd, int level, int name, int value) {
    // The cast to char pointer is what Winsock's setsockopt takes; POSIX accepts it as a void
    // pointer.
    setsockopt(native(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

bool is_loopback_address(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(a);
        return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
    }
    if (a.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
        const auto* b = reinterpret_cast<const unsigned char*>(&in6.sin6_addr);
        static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        return std::memcmp(b, loop6, 16) == 0 ||
               (std::memcmp(b, mapped, 12) == 0 && b[12] == 127);
    }
    return false;
}

} // namespace

Listener listen_on(const std::string& bind, int port) {
    start_winsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(bind.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        throw std::runtime_error("\"" + bind + "\" is no address of this computer (see --bind)");
    }
    Listener l;
    int error = 0; // the first address's failure, the one a user meant
    const auto failed = [&error] {
        if (error == 0) {
            error = last_error();
        }
    };
    // A name may give several addresses, IPv4 and IPv6; they are tried in the resolver's order and
    // the first that can be both bound and listened on ends the loop.
    for (const addrinfo* a = found; a && l.fd == invalid_socket; a = a->ai_next) {
        const auto s = static_cast<SocketHandle>(socket(a->ai_family, a->ai_socktype, a->ai_protocol));
        if (s == invalid_socket) {
            failed();
            continue;
        }
#ifdef _WIN32
        // On Windows SO_REUSEADDR would let a second program bind the same port, so exclusive use
        // is asked for instead. On POSIX, SO_REUSEADDR lets a restarted server bind while its old
        // connections are still in TIME_WAIT.
        set_option(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
#else
        set_option(s, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
        if (::bind(native(s), a->ai_addr, address_size(a->ai_addrlen)) != 0 ||
            ::listen(native(s), 512) != 0) {
            // The error is taken before close_socket, which may overwrite it.
            failed();
            close_socket(s);
            continue;
        }
        l.fd = s;
    }
    freeaddrinfo(found);
    if (l.fd == invalid_socket) {
        throw std::runtime_error(listen_failure_reason(error));
    }
    set_non_blocking(l.fd);
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    // The system is asked what was bound, since the arguments may not say: port 0 has become a
    // real port by now, and a name has become an address.
    getsockname(native(l.fd), reinterpret_cast<sockaddr*>(&bound), &size);
    char host[NI_MAXHOST] = {};
    char serv[NI_MAXSERV] = {};
    getnameinfo(reinterpret_cast<const sockaddr*>(&bound), size, host, sizeof host, serv,
                sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV);
    l.numeric_host = host;
    l.port = std::atoi(serv);
    l.loopback = is_loopback_address(bound);
    return l;
}

SocketHandle accept_connection(SocketHandle listener, bool& out_of_descriptors) {
    const auto s = static_cast<SocketHandle>(::accept(native(listener), nullptr, nullptr));
    out_of_descriptors = false;
    if (s == invalid_socket || native(s) == native(invalid_socket)) {
        const int e = last_error();
#ifdef _WIN32
        out_of_descriptors = e == WSAEMFILE || e == WSAENOBUFS;
#else
        // Shortages of the whole system and of buffer memory count too, not just this process's
        // own limit. The flag sets these apart from the ordinary case of no connection waiting.
        out_of_descriptors = e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
#endif
        return invalid_socket;
    }
    // Set on each accepted socket, as Linux does not hand down the listener's O_NONBLOCK.
    set_non_blocking(s);
    set_option(s, IPPROTO_TCP, TCP_NODELAY, 1);
    return s;
}

SocketHandle connect_to(const std::string& host, int port, std::chrono::milliseconds timeout,
                        const std::atomic<bool>* stop) {
    start_winsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        throw std::runtime_error("no such host");
    }
    // One deadline serves all the addresses together: with 5000 ms, if the first address uses
    // 3000, the next has 2000 left.
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::string why = "refused";
    SocketHandle result = invalid_socket;
    for (const addrinfo* a = found; a && result == invalid_socket; a = a->ai_next) {
        const auto s = static_cast<SocketHandle>(socket(a->ai_family, a->ai_socktype, a->ai_protocol));
        if (s == invalid_socket) {
            continue;
        }
        set_non_blocking(s);
        set_option(s, IPPROTO_TCP, TCP_NODELAY, 1);
        const int rc = ::connect(native(s), a->ai_addr, address_size(a->ai_addrlen));
        bool ok = rc == 0;
        if (!ok) {
            const int e = last_error();
#ifdef _WIN32
            const bool pending = e == WSAEWOULDBLOCK || e == WSAEINPROGRESS;
#else
            // A non-blocking connect normally reports that it is under way. An interrupted one
            // also goes on in the background, so it is waited for, not called again.
            const bool pending = e == EINPROGRESS || e == EINTR;
#endif
            if (pending) {
                std::vector<PollItem> item(1);
                item[0].fd = s;
                item[0].want_write = true;
                bool polled = false;
                for (;;) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now());
                    if (left.count() <= 0 || (stop && stop->load())) {
                        break;
                    }
                    // Waits in slices of at most 100 ms so that `stop` is noticed: with 250 ms
                    // left and no answer, about 100, 100 and 50.
                    polled = poll_sockets(item, static_cast<int>(std::min<std::int64_t>(
                                                    left.count(), 100)));
                    if (!polled || item[0].writable) {
                        break;
                    }
                }
                if (polled && item[0].writable) {
                    int error = 0;
                    socklen_t size = sizeof error;
                    // Writable means only that the attempt is over, as poll_sockets sets it on
                    // errors too; SO_ERROR tells whether it succeeded.
                    getsockopt(native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
                    ok = error == 0;
                    why = ok ? why : "refused";
                } else {
                    why = "no answer in time";
                }
            }
        }
        if (ok) {
            result = s;
        } else {
            close_socket(s);
        }
    }
    freeaddrinfo(found);
    if (result == invalid_socket) {
        throw std::runtime_error(why);
    }
    return result;
}

void raise_open_file_limit() {
#ifndef _WIN32
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // A process may raise its soft limit up to the hard one without privileges. If that fails,
        // it goes on with the limit it had.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}

long receive_some(SocketHandle fd, char* into, std::size_t size) {
    // `size` must be above 0: a read into no room also returns 0, which would be taken for the
    // peer's end.
    const auto n = ::recv(native(fd), into, io_size(size), 0);
    if (n > 0) {
        return static_cast<long>(n);
    }
    if (n == 0) {
        return io_closed;
    }
    return would_block(last_error()) ? io_would_block : io_failed;
}

long send_some(SocketHandle fd, const char* from, std::size_t size) {
    const auto n = ::send(native(fd), from, io_size(size), send_flags);
    if (n >= 0) {
        // Zero bytes sent is told as io_would_block, because 0 is io_closed, which has a meaning
        // for reads only.
        return n == 0 ? io_would_block : static_cast<long>(n);
    }
    return would_block(last_error()) ? io_would_block : io_failed;
}

bool send_all(SocketHandle fd, std::string_view bytes, std::chrono::milliseconds timeout,
              const std::atomic<bool>& stop) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!bytes.empty()) {
        // Looked at before the first send as well, so a `stop` already set sends nothing; a caller
        // with last bytes to send while stopping must pass another flag.
        if (stop) {
            return false;
        }
        const long n = send_some(fd, bytes.data(), bytes.size());
        if (n == io_failed) {
            return false;
        }
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        std::vector<PollItem> item(1);
        item[0].fd = fd;
        item[0].want_write = true;
        // The result is not needed: the next send_some finds out whether there is room or the
        // connection broke, and the deadline bounds the loop.
        poll_sockets(item, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
    return true;
}

void shutdown_sending(SocketHandle fd) {
#ifdef _WIN32
    ::shutdown(native(fd), SD_SEND);
#else
    ::shutdown(native(fd), SHUT_WR);
#endif
}

void shutdown_both(SocketHandle fd) {
#ifdef _WIN32
    ::shutdown(native(fd), SD_BOTH);
#else
    ::shutdown(native(fd), SHUT_RDWR);
#endif
}

void close_socket(SocketHandle fd) {
#ifdef _WIN32
    ::closesocket(native(fd));
#else
    ::close(native(fd));
#endif
}

bool poll_sockets(std::vector<PollItem>& items, int timeout_ms) {
    std::vector<pollfd_t> fds(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        fds[i].fd = native(items[i].fd);
        // An item that wants neither is still worth passing: poll reports errors and hang-ups
        // unasked.
        fds[i].events = static_cast<short>((items[i].want_read ? POLLIN : 0) |
                                           (items[i].want_write ? POLLOUT : 0));
        fds[i].revents = 0;
    }
#ifdef _WIN32
    // WSAPoll fails on an empty array, where POSIX poll simply waits out the time; sleeping gives
    // both the same behaviour.
    if (fds.empty()) {
        Sleep(static_cast<DWORD>(timeout_ms));
        return true;
    }
    const int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms);
#else
    const int n = ::poll(fds.data(), fds.size(), timeout_ms);
#endif
    if (n < 0) {
        // A poll cut short by a signal is no failure, but it returns before the flags are filled
        // in, so the items keep those they came with.
        return would_block(last_error());
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const short r = fds[i].revents;
        // An error or hang-up sets both flags, whichever was wanted, so that the caller's next
        // read or write meets the failure and reports it.
        items[i].readable = (r & (POLLIN | POLLERR | POLLHUP)) != 0;
        items[i].writable = (r & (POLLOUT | POLLERR | POLLHUP)) != 0;
    }
    return true;
}

// One UDP socket connected to itself: bound to loopback with port 0, it learns the port it was
// given from getsockname, then connects to it. What wake sends thus arrives on the same socket,
// and datagrams from other addresses are not delivered.
Waker::Waker() {
    start_winsock();
    fd_ = static_cast<SocketHandle>(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd_ == invalid_socket || ::bind(native(fd_), reinterpret_cast<sockaddr*>(&a), size) != 0 ||
        getsockname(native(fd_), reinterpret_cast<sockaddr*>(&a), &size) != 0 ||
        ::connect(native(fd_), reinterpret_cast<sockaddr*>(&a), size) != 0) {
        throw std::runtime_error("no loopback socket for the server's own wake-ups");
    }
    // Needed by drain, whose loop ends when recv finds nothing left, and by wake, which must not
    // hold up the calling thread.
    set_non_blocking(fd_);
}

Waker::~Waker() {
    close_socket(fd_);
}

// The send's result can be ignored when the buffer is full: the datagrams already waiting there
// keep the socket readable, so the poll ends anyway.
void Waker::wake() {
    const char byte = 1;
    ::send(native(fd_), &byte, 1, 0);
}

// Takes out every waiting datagram, or the next poll would return at once; many wakes thus merge
// into one. Drain before looking at the work they announce: a wake that comes after the look then
// still ends the next poll.
void Waker::drain() {
    char bytes[64];
    while (::recv(native(fd_), bytes, sizeof bytes, 0) > 0) {
    }
}

} // namespace snaplog::cli
