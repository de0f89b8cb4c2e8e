// snaplog check: is the log sound? Reads it whole; never writes to it.
#include "commands.h"
#include "shared/exit_codes.h"
#include "shared/log_view.h"
#include "shared/messages.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <fmt/core.h>
#include <memory>

namespace snaplog::cli {

namespace {

// Registers the check command and carries it out: it prints the log's problems, adds the column
// warnings of a LogView and chooses the exit code. Errors from opening or checking the log aren't
// caught here, so they reach the caller.
struct CheckOptions {
    std::filesystem::path log;
    bool quiet = false;
};

int run_check(const CheckOptions& options) {
    const Log log = Log::open(options.log);
    const std::vector<Problem> problems = log.check();
    Severity worst = Severity::warning;
    std::size_t warnings = 0;
    for (const Problem& p : problems) {
        print_problem(options.log, p);
        worst = std::max(worst, p.severity);
        warnings += p.severity == Severity::warning ? 1 : 0;
    }
    // Taken before the view's warnings are added below; those must raise only the number in the
    // summary, not change the exit code.
    const std::size_t errors = problems.size() - warnings;
    // A view is built only over a log whose records can be read.
    if (log.readable()) {
        // What every export warns about the columns (address texts the
        // notation does not know), said the same way.
        const LogView view(log, LogOptions{}, nullptr);
        view.report_warnings();
        warnings += view.warnings().size();
    }
    if (errors > 0) {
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

} // namespace

void add_check_command(CLI::App& app, Command& command) {
    // Shared with the callback, because the options are filled during parsing, after this function
    // has returned.
    auto options = std::make_shared<CheckOptions>();
    CLI::App& cmd =
        add_log_command(app, command, "check",
                        "Exit 0 for a sound log; otherwise say what is wrong (never writes to it)",
                        options->log, [options] { return run_check(*options); });
    cmd.add_flag("-q,--quiet", options->quiet, "Print nothing for a sound log");
}

} // namespace snaplog::cli
