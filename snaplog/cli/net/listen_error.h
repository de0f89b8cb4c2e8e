// Why serve cannot listen where it was asked to, in words: the socket error
// that the listening socket's set-up, bind or listen gave.
#pragma once

#include <string>

namespace snaplog::cli {

// The reason, in words, for the socket error `error` (errno, or Winsock's
// error code on Windows) of a failed bind or listen, with what to do: e.g.
// "the port is in use: another program listens on it (give another with
// --port, or --port 0 for any free one)".
std::string listen_failure_reason(int error);

} // namespace snaplog::cli
