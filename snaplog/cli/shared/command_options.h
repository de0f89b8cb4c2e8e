// The command-line options that several subcommands share, and the one way a
// subcommand that reads a log is added.
#pragma once

#include "shared/log_options.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace snaplog::cli {

// What a subcommand runs: returns the exit status, prints data on stdout and
// messages on stderr, and throws CommandError to end with a message.
using Command = std::function<int()>;

// Adds the subcommand `name` with the LOG argument that every subcommand
// takes, stored in `log`; when the command line chooses the subcommand,
// `command` becomes `run`. Returns the subcommand, for its own options.
CLI::App& add_log_command(CLI::App& app, Command& command, const std::string& name,
                          const std::string& description, std::filesystem::path& log, Command run);
// Adds --db FILE (a collect database, read instead of the log: LOG is then
// left out) to a subcommand made by add_log_command. The LOG argument is
// then optional; the command line must give one of the two, not both.
void add_database_option(CLI::App& cmd, LogOptions& options);
// Adds the option or positional argument `name`, a file name stored in
// `path` as the UTF-8 text it is (snaplog/file_names.h). Returns the option.
CLI::Option* add_path_option(CLI::App& cmd, const std::string& name, std::filesystem::path& path,
                               const std::string& description);
// Adds -o/--output FILE.
void add_output_option(CLI::App& cmd, std::string& output);
// Adds --force: write over a file that is a log.
void add_force_flag(CLI::App& cmd, bool& force);
// Adds the options that choose what a command shows: --local, --epoch,
// --signed, --columns, --from, --to and the tag options, stored in `options`
// as they are parsed.
void add_view_options(CLI::App& cmd, LogOptions& options);
// Adds --signed and --columns, and with `range` --from and --to.
void add_selection_options(CLI::App& cmd, LogOptions& options, bool range);
// The help text of --tags.
extern const char* const tags_option_help;
// Adds --tags FILE and --raw.
void add_tag_options(CLI::App& cmd, LogOptions& options);
// Option checks whose messages give the range in words: a whole number from
// 0 up ("-1 is not a number of records: give a whole number from 0 up"), a
// whole number from `low` to `high`, and a number from `low` to `high`. They
// add nothing to the option's line in the help: its text gives the range.
CLI::Validator whole_number(const std::string& unit);
CLI::Validator whole_number_between(std::uint64_t low, std::uint64_t high, const std::string& unit);
CLI::Validator number_between(double low, double high, const std::string& unit);
// An option check that takes one of `words`; otherwise the message names
// them: "year is not a period: give hour, day or month".
CLI::Validator one_of(const std::vector<std::string>& words, const std::string& what);

} // namespace snaplog::cli
