// The snaplog subcommands, in one list. Each unit (cmd_*.cpp) adds its own
// subcommand to the app with add_NAME_command, the way tlmhost's do; when the
// command line chooses it, `command` becomes the function that runs it.
#pragma once

#include "shared/command_options.h"

#include <CLI/CLI.hpp>

namespace snaplog::cli {

// Every subcommand, in the order of snaplog --help: X(name) for each.
#define SNAPLOG_COMMAND_LIST(X) X(info) X(check) X(csv) X(json) X(sqlite) X(collect) X(tail) X(plot) X(serve) X(service)

#define SNAPLOG_DECLARE_COMMAND(name) void add_##name##_command(CLI::App& app, Command& command);
SNAPLOG_COMMAND_LIST(SNAPLOG_DECLARE_COMMAND)
#undef SNAPLOG_DECLARE_COMMAND

// Adds every subcommand of the list to `app`.
inline void add_commands(CLI::App& app, Command& command) {
#define SNAPLOG_ADD_COMMAND(name) add_##name##_command(app, command);
    SNAPLOG_COMMAND_LIST(SNAPLOG_ADD_COMMAND)
#undef SNAPLOG_ADD_COMMAND
}

} // namespace snaplog::cli
