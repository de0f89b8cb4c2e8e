// Why serve cannot listen where it was asked to: the server library only
// says that it failed, so the reason is found by trying the same bind once
// more on a socket of our own.
#pragma once

#include <string>

namespace snaplog::cli {

// The reason, in words, why a TCP socket cannot listen on `address` port
// `port`, with what to do: e.g. "the port is in use: another program listens
// on it (give another with --port, or --port 0 for any free one)". Never
// fails; a bind that works this time gives "the socket could not be set up".
std::string listen_failure_reason(const std::string& address, int port);

} // namespace snaplog::cli
