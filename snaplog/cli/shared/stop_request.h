// The one request to stop that collect and serve honour: SIGINT and SIGTERM
// (Ctrl-C and Ctrl-Break on Windows), or a stop or shutdown from the Windows
// service manager (service/), all through request_stop(). collect finishes
// the transaction it is in and ends; serve closes its listeners and ends.
#pragma once

#include <atomic>

namespace snaplog::cli {

// Installs the handlers; on POSIX also ignores SIGXFSZ, so that a write past
// the file size limit fails (and is retried) instead of ending the program.
void install_stop_request();
// Asks for a stop, as a signal does; safe from a signal handler or any thread.
void request_stop() noexcept;
// True once a stop was asked for.
bool stop_requested() noexcept;
// The flag itself, for a loop that takes one (the HTTP server's).
const std::atomic<bool>& stop_flag() noexcept;

} // namespace snaplog::cli
