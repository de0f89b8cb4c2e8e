// How snaplog words its messages about a log on stderr.
#pragma once

#include "snaplog/reader.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace snaplog::cli {

// The log's name in messages.
std::string name_of(const std::filesystem::path& path);

// What messages call a problem of this severity: "warning", or "error" (a
// fatal one too: to a user both say that the log is not sound).
std::string_view problem_word(Severity severity) noexcept;

// Prints one problem on stderr: "snaplog: LOG: error: message".
void print_problem(const std::filesystem::path& path, const Problem& problem);

} // namespace snaplog::cli
