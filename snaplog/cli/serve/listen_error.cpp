// The reason a listening socket cannot be had: see listen_error.h.
#include "serve/listen_error.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace snaplog::cli {

namespace {

#if defined(_WIN32)
using Socket = SOCKET;
using AddressLength = int;
// The names in this block and its counterpart below give both platforms one vocabulary, so
// listen_failure_reason needs hardly any conditional code.
constexpr Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) {
    closesocket(s);
}
int last_error() {
    return WSAGetLastError();
}
constexpr int kInUse = WSAEADDRINUSE;
constexpr int kDenied = WSAEACCES;
constexpr int kNoAddress = WSAEADDRNOTAVAIL;
#else
using Socket = int;
using AddressLength = socklen_t;
constexpr Socket kNoSocket = -1;
void close_socket(Socket s) {
    close(s);
}
int last_error() {
    return errno;
}
constexpr int kInUse = EADDRINUSE;
constexpr int kDenied = EACCES;
constexpr int kNoAddress = EADDRNOTAVAIL;
#endif

// Codes without their own advice fall through to the system's text, or on Windows to the bare
// number: 10038 gives "Windows socket error 10038".
std::string reason_of(int error) {
    if (error == kInUse) {
        return "the port is in use: another program listens on it (give another with --port, "
               "or --port 0 for any free one)";
    }
    if (error == kDenied) {
        return "this user may not listen on that port (ports below 1024 need an "
               "administrator; give another with --port)";
    }
    if (error == kNoAddress) {
        return "no network interface of this computer has that address (see --bind)";
    }
#if defined(_WIN32)
    return "Windows socket error " + std::to_string(error);
#else
    return std::strerror(error);
#endif
}

} // namespace

std::string listen_failure_reason(const std::string& address, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // On Windows, Winsock must already be started, since nothing here calls WSAStartup. Returning
    // here leaks nothing, as there is no list to free yet.
    if (getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return "\"" + address + "\" is no address of this computer (see --bind)";
    }
    // Stays as the answer when both bind and listen succeed, for example if the port was freed in
    // the meantime.
    std::string reason = "the socket could not be set up";
    // Only the first address found is tried, even if the name resolves to several.
    const Socket s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (s == kNoSocket) {
        reason = reason_of(last_error());
    } else {
#if !defined(_WIN32)
        // As the server sets it: a port left in TIME_WAIT is not in use.
        const int yes = 1;
        // Left out on Windows, where this option can let bind succeed on a port another socket is
        // using, which would hide the conflict.
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
        // listen runs only after a successful bind, so the error read next belongs to whichever
        // call failed.
        if (bind(s, found->ai_addr, static_cast<AddressLength>(found->ai_addrlen)) != 0 ||
            listen(s, 1) != 0) {
            // Read before close_socket, which may overwrite the error code.
            reason = reason_of(last_error());
        }
        close_socket(s);
    }
    freeaddrinfo(found);
    return reason;
}

} // namespace snaplog::cli
