// snaplog's exit statuses.
#pragma once

#include <stdexcept>
#include <string>

namespace snaplog::cli {

enum ExitCode : int {
    exit_ok = 0,
    exit_failed = 1, // the log is not sound (check), a refusal, or output that cannot be written
    exit_unreadable = 2, // the input cannot be read as a log
    exit_usage = 64,     // a wrong command line
};

// Ends a command with a message for stderr and an exit status. An empty
// message means that the command has printed its messages already.
class CommandError : public std::runtime_error {
public:
    CommandError(ExitCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    ExitCode code() const noexcept { return code_; }

private:
    ExitCode code_;
};

} // namespace snaplog::cli
