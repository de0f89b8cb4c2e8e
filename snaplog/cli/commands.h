// The snaplog subcommands. Each unit (cmd_*.cpp) adds its own subcommand to
// the app, the way tlmhost's do; when the command line chooses it, `command`
// becomes the function that runs it. A command returns the exit status,
// prints data on stdout and messages on stderr, and throws CommandError to
// end with a message.
#pragma once

#include "shared/export_options.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace snaplog::cli {

using Command = std::function<int()>;

void add_info_command(CLI::App& app, Command& command);
void add_check_command(CLI::App& app, Command& command);
void add_csv_command(CLI::App& app, Command& command);
void add_json_command(CLI::App& app, Command& command);
void add_sqlite_command(CLI::App& app, Command& command);
void add_tail_command(CLI::App& app, Command& command);
void add_plot_command(CLI::App& app, Command& command);
void add_serve_command(CLI::App& app, Command& command);

// Adds the subcommand `name` with the LOG argument that every subcommand
// takes, stored in `log`; when the command line chooses the subcommand,
// `command` becomes `run`. Returns the subcommand, for its own options.
CLI::App& add_log_command(CLI::App& app, Command& command, const std::string& name,
                          const std::string& description, std::filesystem::path& log, Command run);
// Adds the positional argument `name`, a file name stored in `path` as the
// UTF-8 text it is (snaplog/file_names.h). Returns the option.
CLI::Option* add_path_argument(CLI::App& cmd, const std::string& name, std::filesystem::path& path,
                               const std::string& description);
// Adds -o/--output FILE.
void add_output_option(CLI::App& cmd, std::string& output);
// Adds the options that choose what an export shows: --local, --epoch,
// --signed, --columns, --from, --to and the tag options, stored in `options`
// as they are parsed.
void add_view_options(CLI::App& cmd, ExportOptions& options);
// Adds --signed and --columns, and with `range` --from and --to.
void add_selection_options(CLI::App& cmd, ExportOptions& options, bool range);
// Option checks whose messages give the range in words: a whole number from
// 0 up ("-1 is not a number of records: give a whole number from 0 up"), and
// a number from `low` to `high`.
CLI::Validator whole_number(const std::string& unit);
CLI::Validator number_between(double low, double high, const std::string& unit);
// Adds --tags FILE and --raw.
void add_tag_options(CLI::App& cmd, ExportOptions& options);
// Adds the CSV style options --sep, --decimal and --sheet-times, and with
// `file_options` --bom, --excel and --split.
void add_csv_style_options(CLI::App& cmd, ExportOptions& options, bool file_options);

} // namespace snaplog::cli
