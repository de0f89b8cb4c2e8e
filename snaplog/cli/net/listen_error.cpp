// The reason a listening socket cannot be had: see listen_error.h.
#include "net/listen_error.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <cerrno>
#include <cstring>
#endif

namespace snaplog::cli {

namespace {

#if defined(_WIN32)
// Both branches give the same three names, so that the function below tests one set; the numbers
// are Winsock's own codes on Windows and errno values elsewhere.
constexpr int kInUse = WSAEADDRINUSE;
constexpr int kDenied = WSAEACCES;
constexpr int kNoAddress = WSAEADDRNOTAVAIL;
#else
constexpr int kInUse = EADDRINUSE;
constexpr int kDenied = EACCES;
constexpr int kNoAddress = EADDRNOTAVAIL;
#endif

} // namespace

std::string listen_failure_reason(int error) {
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
    // Any other code ends up here as its bare number: Winsock's codes are not errno values, so
    // strerror, used on POSIX below, has no text for them.
    return "Windows socket error " + std::to_string(error);
#else
    return std::strerror(error);
#endif
}

} // namespace snaplog::cli
