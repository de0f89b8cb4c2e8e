// What the export commands share: options, the columns and time range chosen,
// the output stream, and the log opened for reading.
#pragma once

#include "time_writer.h"

#include "snaplog/reader.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace snaplog::cli {

struct ExportOptions {
    std::filesystem::path log;
    std::string output; // empty or "-": standard output
    TimeStyle time = TimeStyle::utc;
    bool signed_words = false;
    std::vector<std::string> columns; // address texts; empty: all
    std::string from;                 // empty: no lower bound
    std::string to;                   // empty: no upper bound
};

struct Selection {
    std::vector<std::size_t> columns; // indices into the log's columns, in output order
    std::int64_t from = std::numeric_limits<std::int64_t>::min();
    std::int64_t to = std::numeric_limits<std::int64_t>::max();
    bool contains(std::uint32_t t) const noexcept { return t >= from && t <= to; }
};

// The columns and time range that the options choose. An address selects
// every column of that text (letters of any case). Throws CommandError
// (exit_usage) for an address that is not in the log or a time that cannot be read.
Selection select(const Log& log, const ExportOptions& options);

// Column names that are unique when letter case is ignored, for formats that
// need them (JSON keys, SQL columns): the address text in UTF-8, and "#2", "#3"...
// after a name already taken, by an earlier column or by one of `taken`
// (given in the log's 8-bit text).
std::vector<std::string> unique_names(const Log& log, const std::vector<std::string>& taken);

// The log's name in messages.
std::string name_of(const std::filesystem::path& path);

// Prints one problem on stderr: "snaplog: LOG: error: message".
void print_problem(const std::filesystem::path& path, const Problem& problem);

// Opens the log for an export: prints its problems on stderr and throws
// CommandError (exit_unreadable) when its records cannot be read; a partial
// record at the end is left out with a warning.
Log open_for_export(const std::filesystem::path& path);

// The export's destination: standard output or a file made anew, never the log.
class OutputTarget {
public:
    // Throws CommandError: exit_usage when `spec` names the log itself,
    // exit_failed when the file cannot be made.
    OutputTarget(const std::string& spec, const std::filesystem::path& log);
    ~OutputTarget();
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;

    std::FILE* stream() const noexcept { return stream_; }
    const std::string& name() const noexcept { return name_; }
    // Closes a file. Throws CommandError (exit_failed) when that fails.
    void close();

private:
    std::FILE* stream_;
    std::string name_;
    bool owned_;
};

} // namespace snaplog::cli
