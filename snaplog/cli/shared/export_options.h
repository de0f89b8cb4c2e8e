// What the export commands share: options, the columns and time range chosen,
// the output stream, and the log opened for reading.
#pragma once

#include "shared/time_writer.h"

#include "snaplog/column_view.h"
#include "snaplog/reader.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace snaplog::cli {

// How CSV is written for a spreadsheet.
struct CsvStyle {
    char separator = ',';
    bool separator_given = false; // --sep; without it a ',' decimal mark brings ';'
    char decimal = '.';
    bool bom = false; // a UTF-8 byte-order mark first
};

inline constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// Throws CommandError (exit_usage) when the separator is the decimal mark.
void check_csv_style(const CsvStyle& style);

// The periods of --split: one file each.
enum class SplitPeriod { none, hour, day, month };

struct ExportOptions {
    std::filesystem::path log;
    std::string output; // empty or "-": standard output; with --split, the directory
    TimeStyle time = TimeStyle::utc;
    bool sheet_times = false; // "2024-05-01 12:00:00", no T and no zone
    WordSigns signs = WordSigns::plant; // --signed, --unsigned
    std::vector<std::string> columns; // address texts or tag names; empty: all
    std::string from;                 // empty: no lower bound
    std::string to;                   // empty: no upper bound
    std::string tags;                 // --tags FILE; empty: the default beside the log
    bool raw = false;                 // --raw: stored values, no tags, no bits
    CsvStyle csv;
    SplitPeriod split = SplitPeriod::none;
};

struct Selection {
    std::vector<std::size_t> columns; // indices into the log's columns, in output order
    std::int64_t from = std::numeric_limits<std::int64_t>::min();
    std::int64_t to = std::numeric_limits<std::int64_t>::max();
    bool contains(std::uint32_t t) const noexcept { return t >= from && t <= to; }
};

// The columns and time range that the options choose. An address selects
// every column of that text, a tag's name (with `views`) the columns it names,
// letters of any case. Throws CommandError (exit_usage) for a column that is
// not in the log or a time that cannot be read.
Selection select(const Log& log, const ExportOptions& options, const ColumnViews* views = nullptr);

// Column names that are unique when letter case is ignored, for formats that
// need them (JSON keys, SQL columns): the address text in UTF-8, and "#2", "#3"...
// after a name already taken, by an earlier column or by one of `taken`
// (given in the log's 8-bit text).
std::vector<std::string> unique_names(const Log& log, const std::vector<std::string>& taken);
// The same for the views' names (UTF-8), with `taken` in UTF-8.
std::vector<std::string> unique_names(const ColumnViews& views,
                                      const std::vector<std::string>& taken);

// The tag file an export uses: the one --tags names (CommandError, exit_failed,
// when it cannot be read or is not sound: "FILE:LINE: ..."), else the default
// beside the log when it exists (the same when it is not sound), else none.
// Nothing is read with --raw.
std::optional<TagFile> tags_for_export(const ExportOptions& options);

// The columns as the export shows them, the log's and the tags' warnings
// printed on stderr ("snaplog: warning: ...").
ColumnViews views_for_export(const Log& log, const ExportOptions& options,
                             const std::optional<TagFile>& tags);

// The log's name in messages.
std::string name_of(const std::filesystem::path& path);

// Prints one problem on stderr: "snaplog: LOG: error: message".
void print_problem(const std::filesystem::path& path, const Problem& problem);

// Prints each warning of the views on stderr, "snaplog: WHERE: warning: WHAT".
void print_view_warnings(const ColumnViews& views);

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
