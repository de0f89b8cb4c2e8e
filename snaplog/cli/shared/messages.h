// How snaplog words its messages about a log on stderr.
#pragma once

#include "snaplog/reader.h"

#include <filesystem>
#include <string>

namespace snaplog::cli {

// The log's name in messages.
std::string name_of(const std::filesystem::path& path);

// Prints one problem on stderr: "snaplog: LOG: error: message".
void print_problem(const std::filesystem::path& path, const Problem& problem);

} // namespace snaplog::cli
