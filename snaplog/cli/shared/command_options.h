// The command-line options that several subcommands share, and the one way a
// subcommand that reads a log is added.
#pragma once

#include "shared/log_options.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <functional>
#include <string>

namespace snaplog::cli {

// What a subcommand runs: returns the exit status, prints data on stdout and
// messages on stderr, and throws CommandError to end with a message.
using Command = std::function<int()>;

// Adds the subcommand `name` with the LOG argument that every subcommand
// takes, stored in `log`; when the command line chooses the subcommand,
// `command` becomes `run`. Returns the subcommand, for its own options.
CLI::App& add_log_command(CLI::App& app, Command& command, const std::string& name,
                          const std::string& description, std::filesystem::path& log, Command run);
// Adds -o/--output FILE.
void add_output_option(CLI::App& cmd, std::string& output);
// Adds the options that choose what a command shows: --local, --epoch,
// --signed, --columns, --from, --to and the tag options, stored in `options`
// as they are parsed.
void add_view_options(CLI::App& cmd, LogOptions& options);
// Adds --signed and --columns, and with `range` --from and --to.
void add_selection_options(CLI::App& cmd, LogOptions& options, bool range);
// Adds --tags FILE and --raw.
void add_tag_options(CLI::App& cmd, LogOptions& options);
// Option checks whose messages give the range in words: a whole number from
// 0 up ("-1 is not a number of records: give a whole number from 0 up"), and
// a number from `low` to `high`.
CLI::Validator whole_number(const std::string& unit);
CLI::Validator number_between(double low, double high, const std::string& unit);

} // namespace snaplog::cli
