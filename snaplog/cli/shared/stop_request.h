// SIGINT and SIGTERM (Ctrl-C and Ctrl-Break on Windows) as a request to stop:
// the collector finishes the transaction it is in and ends.
#pragma once

namespace snaplog::cli {

// Installs the handlers; on POSIX also ignores SIGXFSZ, so that a write past
// the file size limit fails (and is retried) instead of ending the program.
void install_stop_request();
// True once a stop was asked for.
bool stop_requested() noexcept;

} // namespace snaplog::cli
