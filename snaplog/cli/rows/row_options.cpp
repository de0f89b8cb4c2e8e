// The row exports' own settings: the CSV style and its options.
#include "rows/row_options.h"

#include "shared/command_options.h"
#include "shared/exit_codes.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

namespace snaplog::cli {

// Fills a RowOptions from the command line and checks that its CSV marks fit together. Each option
// pairs a check, which refuses bad text, with a callback that may then rely on the text's form.
// The callbacks hold a reference to the options, so these must outlive the parse. A clash of
// separator and decimal mark shows only once both are settled, so check_csv_style belongs after
// parsing, as export_stored_rows calls it.
void check_csv_style(const CsvStyle& style) {
    if (style.separator == style.decimal) {
        throw CommandError(exit_usage,
                           fmt::format("--sep {} is the decimal mark too: choose another "
                                       "separator (; goes with --decimal ,)",
                                       style.separator));
    }
}

void add_csv_style_options(CLI::App& cmd, RowOptions& o, bool file_options) {
    cmd.add_option_function<std::string>(
           "--sep",
           [&o](const std::string& text) {
               // The check below lets through one character, tab, or a backslash and a t (which a
               // shell may pass on unchanged), so text[0] exists.
               o.csv.separator = text == "tab" || text == "\\t" ? '\t' : text[0];
               o.csv.separator_given = true;
           },
           "Field separator: one character such as ; or | (tab: a tab); default , or ; "
           "with --decimal ,")
        ->type_name("CHAR")
        ->check([](const std::string& text) -> std::string {
            if (text == "tab" || text == "\\t") {
                return "";
            }
            // The size test comes first, so an empty text never reaches text[0]. Quotes and line
            // ends carry the CSV structure; digits, signs, the point and letters occur in unquoted
            // values such as -1.5e+20 or inf. The cast matters where char is signed: a byte of a
            // multibyte UTF-8 character would be negative there.
            if (text.size() != 1 ||
                std::string_view("\"\r\n.-+").find(text[0]) != std::string_view::npos ||
                (text[0] >= '0' && text[0] <= '9') || (text[0] >= 'A' && text[0] <= 'Z') ||
                (text[0] >= 'a' && text[0] <= 'z') || static_cast<unsigned char>(text[0]) > 126 ||
                (text[0] < 32 && text[0] != '\t')) {
                return "the separator is one character that is not a letter, a digit, a quote, "
                       "'.', '-' or '+'";
            }
            return "";
        });
    cmd.add_option_function<std::string>(
           "--decimal",
           [&o](const std::string& text) {
               o.csv.decimal = text[0];
               // Either order of the two options gives the same result: a --sep handled earlier is
               // kept, and one handled later overwrites the semicolon. So --decimal , alone writes
               // 1,5;2,5, while --sep , with it stays a comma and check_csv_style refuses the
               // pair.
               if (o.csv.decimal == ',' && !o.csv.separator_given) {
                   o.csv.separator = ';';
               }
           },
           "Decimal mark of the values: . (default) or ,")
        ->type_name("CHAR")
        ->check([](const std::string& text) -> std::string {
            return text == "." || text == "," ? "" : "the decimal mark is . or ,";
        });
    cmd.add_flag("--sheet-times", o.sheet_times,
                 "Times as 2024-05-01 12:00:00 (no T, no zone), which spreadsheets read as a "
                 "date and time: UTC, or local time with --local");
    if (!file_options) {
        return;
    }
    cmd.add_flag("--bom", o.csv.bom,
                 "Begin with a UTF-8 byte-order mark (Excel then reads "
                 "names and units in UTF-8)");
    cmd.add_flag_callback(
        "--excel",
        [&o] {
            o.csv.bom = true;
            o.sheet_times = true;
        },
        "For Excel: --bom and --sheet-times. In a locale whose decimal mark is a comma, add "
        "--decimal , (the separator is then ;)");
    cmd.add_option_function<std::string>(
           "--split",
           [&o](const std::string& text) {
               // The last branch takes whatever is left as month, so a new period needs a branch
               // here as well as its word in the check.
               o.split = text == "hour"  ? SplitPeriod::hour
                         : text == "day" ? SplitPeriod::day
                                         : SplitPeriod::month;
           },
           "One file per hour, day or month (UTC, or local time with --local), named "
           "LOG-PERIOD.csv "
           "(SNAPREC-2026-12-24.csv) in the directory -o names (default: the current one); a "
           "rerun rewrites only the files whose records changed")
        ->type_name("PERIOD")
        ->check(one_of({"hour", "day", "month"}, "a period"));
}

// Without --every the field keeps its 0, which export_stored_rows takes as row by row. The
// callback treats all but 1h as a minute and relies on the check to admit nothing else.
void add_every_option(CLI::App& cmd, RowOptions& o) {
    cmd.add_option_function<std::string>(
           "--every",
           [&o](const std::string& text) { o.every = text == "1h" ? 3600 : 60; },
           "With --db: one row per minute (1m) or hour (1h) that holds rows: its start, then "
           "each column's min, max and mean (from the rollups the collector keeps)")
        ->type_name("1m|1h")
        ->check([](const std::string& text) -> std::string {
            return text == "1m" || text == "1h" ? "" : "--every takes 1m or 1h";
        });
}

} // namespace snaplog::cli
