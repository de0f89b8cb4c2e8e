// What `snaplog service install` stores: a checked service name, and the
// command line of the service (its image path) with every argument quoted
// as the Windows C run-time splits a command line again, so that no name,
// folder or argument can add or split a word.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace snaplog::cli {

// Why `name` cannot name a service, or nullopt when it can: 1 to 64 ASCII
// letters, digits, '-', '_' and '.', beginning with a letter or digit.
std::optional<std::string> bad_service_name(const std::string& name);

// One argument as the C run-time's command-line splitting gives it back
// whole: in double quotes, a quote as \" and the backslashes before a quote
// (or before the closing one) doubled; other backslashes stay as they are.
std::string quote_argument(const std::string& arg);
// The arguments quoted and joined by blanks.
std::string join_command_line(const std::vector<std::string>& args);
// Splits a command line as the C run-time does for main's arguments (the
// first word included, by the same rules): the inverse of join_command_line.
std::vector<std::string> split_command_line(const std::string& line);

} // namespace snaplog::cli
