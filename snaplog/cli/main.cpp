// snaplog: read, check, export and follow snaprec log files. Each subcommand
// lives in its own unit (cmd_*.cpp); commands.h lists them.
#include "commands.h"
#include "shared/exit_codes.h"

#include "cli_common/unknown_subcommand.h"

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
    app.footer(exit_codes_text);
    app.set_version_flag("--version", "snaplog " SNAPREC_VERSION);
    app.require_subcommand(1);
    Command command;
    add_commands(app, command);
    if (cli_common::report_unknown_subcommand(app, "snaplog", argc, argv)) {
        return exit_usage;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e); // --help, --version
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return exit_usage;
    }
    return command();
}

} // namespace

int main(int argc, char** argv) {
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
