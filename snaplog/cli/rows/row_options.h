// What the row exports (csv, json, tail) add to the settings of a shown log:
// the output, the CSV style and the split into period files.
#pragma once

#include "shared/log_options.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace snaplog::cli {

// How CSV is written for a spreadsheet.
struct CsvStyle {
    char separator = ',';
    bool separator_given = false; // --sep; without it a ',' decimal mark brings ';'
    char decimal = '.';
    bool bom = false; // a UTF-8 byte-order mark first
};

inline constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// The periods of --split: one file each.
enum class SplitPeriod { none, hour, day, month };

struct RowOptions : LogOptions {
    std::string output;       // empty or "-": standard output; with --split, the directory
    bool force = false;       // write over a file that is a log
    bool sheet_times = false; // "2024-05-01 12:00:00", no T and no zone
    CsvStyle csv;
    SplitPeriod split = SplitPeriod::none;
    // --every (a database's rows): one row per bucket of this many seconds
    // (60 or 3600) with each column's min, max and mean; 0: every row.
    std::uint32_t every = 0;
};

// Throws CommandError (exit_usage) when the separator is the decimal mark.
void check_csv_style(const CsvStyle& style);

// Adds the CSV style options --sep, --decimal and --sheet-times, and with
// `file_options` --bom, --excel and --split.
void add_csv_style_options(CLI::App& cmd, RowOptions& options, bool file_options);

// Adds --every 1m|1h.
void add_every_option(CLI::App& cmd, RowOptions& options);

} // namespace snaplog::cli
