// Rows of a collect database, or its minutes or hours, as csv or json.
#include "rows/stored_rows.h"

#include "shared/exit_codes.h"
#include "shared/out_buffer.h"
#include "shared/output_target.h"
#include "store/stored_table.h"

#include "shared/text.h"
#include "shared/time_writer.h"
#include "store/stored_buckets.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/core.h>

#include <limits>
#include <vector>

namespace snaplog::cli {

namespace {

// Writes a time range of a database as CSV or JSON, row by row or as statistics per bucket of
// time. export_stored_rows opens the store and the output, then either passes each record through
// RowFormat or leaves the work to export_buckets, which builds its own lines because each column
// yields three values. The order of these names is also that of the heading, the prefixes and the
// computed statistics, so they must change together. Both ways share one OutBuffer, which
// export_stored_rows flushes before it closes the target.
constexpr const char* bucket_stats[] = {"min", "max", "mean"};

// A statistic in its shortest exact form, with the CSV style's decimal mark
// (an infinity inf or -inf); empty (CSV) or null (JSON) when the bucket has no
// value of the column, and null for an infinity in JSON.
void append_stat(std::string& out, double v, RowKind kind, char decimal) {
    // JSON has no literal for NaN or infinity. In CSV nothing is added for NaN: the caller has
    // already written the separator, so the later cells keep their places.
    if (std::isnan(v) || (kind == RowKind::json && !std::isfinite(v))) {
        if (kind == RowKind::json) {
            out += "null";
        }
        return;
    }
    // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308,
    // so to_chars has room and its error code needs no look. It writes no terminating null; the
    // text ends at the returned pointer.
    char text[40];
    char* end = std::to_chars(text, text + sizeof text, v).ptr;
    if (decimal != '.') {
        std::replace(text, end, '.', decimal);
    }
    out.append(text, end);
}

// csv/json --db --every: one row per bucket that holds rows, streamed a
// slice of buckets at a time so that memory stays small whatever the range.
void export_buckets(RowKind kind, const RowOptions& options, Store& store, const TimeRange& range,
                    const StoredTable& table, OutBuffer& out) {
    const std::size_t columns = table.columns.size();
    const char sep = options.csv.separator;
    // A JSON number takes only a point, whatever --decimal says.
    const char decimal = kind == RowKind::csv ? options.csv.decimal : '.';
    std::vector<std::string> prefixes; // per column and statistic: what goes before its value
    std::string heading = csv_text_cell("DATE/TIME", sep);
    std::vector<std::string> names;
    for (const ColumnView& c : table.columns) {
        for (const char* stat : bucket_stats) {
            // A column Flow in l/min is headed "Flow min [l/min]" in CSV, but its JSON key is
            // "Flow min", without the unit.
            const std::string unit = c.unit.empty() ? "" : " [" + c.unit + "]";
            heading += sep + csv_text_cell(fmt::format("{} {}{}", c.name, stat, unit), sep);
            names.push_back(fmt::format("{} {}", c.name, stat));
        }
    }
    if (kind == RowKind::csv) {
        out.append(heading + "\r\n");
        for (std::size_t i = 0; i < names.size(); ++i) {
            prefixes.emplace_back(1, sep);
        }
    } else {
        // Columns can share a name, and many JSON readers keep just one of several equal keys. The
        // result must keep the order and length of names, because the values find their prefix by
        // position.
        for (const std::string& name : unique_names(names, {"DATE/TIME"})) {
            prefixes.push_back("," + json_string(name) + ":");
        }
    }
    std::optional<TimeSpan> all;
    const auto spans = row_spans(store, table, range, all);
    // Without a span there is no first bucket to start from. The CSV heading is already in the
    // buffer by now, so an empty range still gives a headed file.
    if (!all) {
        return;
    }
    const RollupPlan plan = rollup_plan(store, table, spans);
    const std::uint32_t width = options.every;
    // A slice of some 64 Ki values (at least a day of minutes).
    const std::int64_t slice =
        std::max<std::int64_t>(1440, static_cast<std::int64_t>(65536 / std::max<std::size_t>(columns, 1)));
    // Epoch seconds stand as a bare JSON number; the other time styles are text and need quotes.
    const bool quoted_time = kind == RowKind::json && options.time != TimeStyle::epoch;
    TimeWriter time(options.time, options.sheet_times);
    std::string line;
    char when[max_time_text];
    // Buckets start at multiples of the width: a first row at 7265 with hours gives an origin of
    // 7200. Four columns make slices of 65536 / 4 = 16384 buckets; from 46 columns up the floor of
    // 1440 applies. The 64-bit origin can step past the end of 32-bit time without wrapping, so
    // the loop ends.
    for (std::int64_t origin = all->first / width * width; origin <= all->last;
         origin += slice * width) {
        StoredBuckets buckets(table, origin, width, static_cast<std::size_t>(slice));
        // Both bounds are inclusive, hence the - 1. The first and last slices can reach beyond the
        // span of the rows, so they are cut to it.
        buckets.fill(store, plan, std::max<std::int64_t>(origin, all->first),
                     std::min<std::int64_t>(origin + slice * width - 1, all->last));
        for (std::size_t b = 0; b < buckets.size(); ++b) {
            // A bucket without rows gets no line, so a gap in the data is a jump in the times, not
            // a run of empty cells.
            if (buckets.rows(b) == 0) {
                continue;
            }
            line.clear();
            if (kind == RowKind::json) {
                line += "{\"DATE/TIME\":";
            }
            const char* end = time.write(when, static_cast<std::uint32_t>(buckets.start(b)));
            if (quoted_time) {
                line += '"';
            }
            line.append(when, static_cast<std::size_t>(end - when));
            if (quoted_time) {
                line += '"';
            }
            for (std::size_t c = 0; c < columns; ++c) {
                // The count is the column's own, not the bucket's rows, since a row may lack a
                // value for some columns. With no values the mean is NaN, which append_stat shows
                // as an empty cell or null.
                const std::uint64_t n = buckets.count(b, c);
                const double stats[] = {buckets.low(b, c), buckets.high(b, c),
                                        n > 0 ? buckets.sum(b, c) / static_cast<double>(n)
                                              : std::numeric_limits<double>::quiet_NaN()};
                for (std::size_t k = 0; k < 3; ++k) {
                    // Three prefixes per column lie side by side: the mean of column 2 is at 2 * 3
                    // + 2 = 8.
                    line += prefixes[c * 3 + k];
                    append_stat(line, stats[k], kind, decimal);
                }
            }
            line += kind == RowKind::json ? "}\n" : "\r\n";
            out.append(line);
        }
    }
}

} // namespace

int export_stored_rows(RowKind kind, const RowOptions& options) {
    check_csv_style(options.csv);
    if (options.split != SplitPeriod::none) {
        throw CommandError(exit_usage, "--split writes the files of a log; it does not take --db");
    }
    std::unique_ptr<Store> store = open_stored(options);
    // open_stored stands outside this block, so what it throws reaches the caller unchanged; a
    // StoreError from the reading below becomes a CommandError.
    try {
        const TimeRange range = stored_range(options);
        const StoredTable table = stored_table(*store, range, options);
        // Made after the range and the table, so that a failure in either comes before the output
        // is opened. It is declared before the OutBuffer that writes to its stream, and so
        // outlives it.
        OutputTarget target(options.output, options.database, options.force);
        OutBuffer out(target.stream(), target.name());
        // The mark has to be the first bytes of the output, so it goes in before either way writes
        // its heading.
        if (kind == RowKind::csv && options.csv.bom) {
            out.append(utf8_bom);
        }
        if (options.every != 0) {
            export_buckets(kind, options, *store, range, table, out);
            out.flush();
            target.close();
            return exit_ok;
        }
        RowFormat format(kind, "DATE/TIME", table.columns, options);
        out.append(format.heading());
        // One buffer serves every record. write_stored gets a bare pointer and cannot check for
        // room, so the size must come from this format's max_row.
        std::vector<char> row(format.max_row());
        read_table(*store, table, range,
                   [&](const StoredRecord& r, std::span<const std::uint32_t> words,
                       std::span<const char> present) {
                       char* end = format.write_stored(row.data(), r.words[0], words, present);
                       out.append(std::string_view(row.data(),
                                                   static_cast<std::size_t>(end - row.data())));
                       return true;
                   });
        out.flush();
        target.close();
    } catch (const StoreError& e) {
        throw CommandError(exit_failed, e.what());
    }
    return exit_ok;
}

} // namespace snaplog::cli
