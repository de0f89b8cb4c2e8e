// snaplog check: is the log sound? Reads it whole; never writes to it.
#include "commands.h"
#include "exit_codes.h"

#include <algorithm>
#include <fmt/core.h>

namespace snaplog::cli {

// Opens the log, prints what its check finds and turns the gravest finding into the exit code. A
// failure to open or to check leaves as a CommandError with exit_unreadable.
int run_check(const CheckOptions& options) {
    const Log log = [&] {
        try {
            return Log::open(options.log);
        } catch (const Error& e) {
            throw CommandError(exit_unreadable, e.what());
        }
    }();
    std::vector<Problem> problems;
    try {
        problems = log.check();
    } catch (const Error& e) {
        throw CommandError(exit_unreadable, e.what());
    }
    // Starts at the mildest value; std::max relies on Severity being ordered from mild to grave.
    Severity worst = Severity::warning;
    std::size_t warnings = 0;
    for (const Problem& p : problems) {
        print_problem(options.log, p);
        worst = std::max(worst, p.severity);
        warnings += p.severity == Severity::warning ? 1 : 0;
    }
    // True when at least one problem is more than a warning. Warnings alone still count as sound.
    if (warnings < problems.size()) {
        return worst == Severity::fatal ? exit_unreadable : exit_failed;
    }
    if (!options.quiet) {
        fmt::print("{}: sound: {} records of {} columns{}\n", name_of(options.log),
                   log.record_count(), log.columns().size(),
                   warnings == 0
                       ? std::string()
                       : fmt::format(", {} warning{}", warnings, warnings > 1 ? "s" : ""));
    }
    return exit_ok;
}

} // namespace snaplog::cli
