// snaplog: read, check, export and follow snaprec log files. Each subcommand
// lives in its own unit (cmd_*.cpp); commands.h lists them.
#include "commands.h"
#include "shared/exit_codes.h"

#include "cli_common/unknown_option.h"
#include "cli_common/unknown_subcommand.h"
#include "utf8_names/arguments.h"
#include "utf8_names/console.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <cstdio>

namespace {

using namespace snaplog::cli;

constexpr const char* exit_codes_text =
    "Exit status: 0 done, 1 the log is not sound (check) or the command failed, 2 the input "
    "cannot be read as a log, 64 a wrong command line.";

int run(int argc, char** argv) {
    CLI::App app{"snaplog: read, check, export and follow snaprec log files", "snaplog"};
    // Options are written -x or --name everywhere: an argument that starts with
    // '/' is a file name (a folder at the root of the drive on Windows).
    app.allow_windows_style_options(false);
    app.footer(exit_codes_text);
    app.set_version_flag("--version", "snaplog " SNAPREC_VERSION);
    app.require_subcommand(1);
    Command command;
    add_commands(app, command);
    if (cli_common::report_unknown_subcommand(app, "snaplog", argc, argv)) {
        return exit_usage;
    }
    // Run with nothing, snaplog shows what it can do rather than one line.
    if (argc <= 1) {
        fmt::print(stderr, "{}", app.help());
        return exit_usage;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e); // --help, --version
    } catch (const CLI::ParseError& e) {
        // A mistyped option is named first, also when it left a required
        // option out or an excluded one in ("--modul" for "--module").
        if (!cli_common::report_unknown_options(app, "snaplog")) {
            app.exit(e);
        }
        return exit_usage;
    }
    return command();
}

// Runs the command line; prints what ended it on stderr. Returns the exit status.
int run_and_report(int argc, char** argv) {
    utf8_names::use_utf8_console();
    try {
        return run(argc, argv);
    } catch (const CommandError& e) {
        if (*e.what() != '\0') {
            std::fflush(stdout);
            fmt::print(stderr, "snaplog: {}\n", e.what());
        }
        return e.code();
    } catch (const snaplog::Error& e) {
        std::fflush(stdout);
        fmt::print(stderr, "snaplog: {}\n", e.what());
        return exit_unreadable;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        fmt::print(stderr, "snaplog: {}\n", e.what());
        return exit_failed;
    }
}

} // namespace

#ifdef _WIN32
// Windows gives the arguments as UTF-16 (with -municode, to wmain); snaplog
// takes them as UTF-8 text, so that every file name arrives whole.
int wmain(int argc, wchar_t** wargv) {
    utf8_names::Utf8Arguments args(argc, wargv);
    return run_and_report(args.argc(), args.argv());
}
#else
int main(int argc, char** argv) {
    return run_and_report(argc, argv);
}
#endif
