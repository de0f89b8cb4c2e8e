// SIGINT and SIGTERM (Ctrl-C and Ctrl-Break on Windows) as a request to stop,
// for the commands that run until stopped (collect, serve): they finish what
// they are in (a transaction, the answers under way) and end. A stop or
// shutdown from the Windows service manager (service/) is the same request,
// through request_stop().
//
//   install_stop_request();
//   while (!stop_requested()) { ... }
#pragma once

#include <atomic>

namespace snaplog::cli {

// Installs the handlers and clears an earlier request; on POSIX also ignores
// SIGXFSZ, so that a write past the file size limit fails (and is retried)
// instead of ending the program.
void install_stop_request();
// True once a stop was asked for.
bool stop_requested() noexcept;
// Asks for a stop from within the program, as a signal does.
void request_stop() noexcept;
// The request as a flag, for a loop that is handed one to watch.
const std::atomic<bool>& stop_flag() noexcept;

} // namespace snaplog::cli
