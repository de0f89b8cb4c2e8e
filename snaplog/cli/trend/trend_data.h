// A trend's data: one pass over a log's records through the sampler, and the
// JSON that the trend page draws (embedded by plot, served by serve).
#pragma once

#include "snaplog/column_view.h"
#include "trend/trend_sampler.h"

#include "snaplog/reader.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace snaplog::cli {

inline constexpr std::size_t default_trend_points = 4000;

struct TrendRange {
    std::int64_t from = std::numeric_limits<std::int64_t>::min(); // seconds since 1970
    std::int64_t to = std::numeric_limits<std::int64_t>::max();
    std::uint64_t first = 0; // records [first, end) are read
    std::uint64_t end = UINT64_MAX;
};

// The records of `range` whose time lies in [from, to], placed on `axis` and
// sampled to at most `points` values per column: one pass in memory bounded
// by points x columns (a second cursor reads ahead to count the records of
// each second). Feeds every record read to `checker` when one is given.
// Throws Error when the log cannot be read.
TrendSeries sample_log(const Log& log, const std::vector<ColumnView>& columns,
                       const TrendRange& range, std::size_t points,
                       TrendAxis axis = TrendAxis::time, RecordChecker* checker = nullptr);

// "time" or "record", as the page and --x name the axis.
const char* axis_name(TrendAxis axis) noexcept;

// The records [first, end) that can hold times in [from, to], found by
// halving: only for a log whose times never go back.
TrendRange narrow_to_times(const Log& log, std::int64_t from, std::int64_t to);

// What the page says about the log besides its data.
struct TrendMeta {
    std::string title;                       // UTF-8
    std::string log_name;                    // UTF-8: the file's name
    std::uint64_t log_records = 0;           // whole records in the log
    std::optional<std::uint32_t> first_time; // the first and the last record's
    std::optional<std::uint32_t> last_time;
    std::uint32_t created = 0;        // the header's creation time
    std::optional<std::int64_t> from; // the range asked for
    std::optional<std::int64_t> to;
    std::size_t points = default_trend_points;
    bool live = false;                // served: new records come from the event stream
    bool local = false;               // times shown in local time at first
    TrendAxis axis = TrendAxis::time; // the axis the page opens with
    std::vector<Problem> problems;
};

// The page's data as one JSON object: {"log", "columns", "series", ...}.
// Every "<" in a text is written \u003c, so the JSON may stand inside a
// <script> element.
std::string trend_json(const TrendMeta& meta, const std::vector<ColumnView>& columns,
                       const TrendSeries& series);

// Records [first, end) one by one as {"first": N, "t": [...], "v": [[...], ...]}
// (a value list per column), as the live page takes them; `each` sees every
// record read. Throws Error when the log cannot be read.
std::string records_json(const Log& log, const std::vector<ColumnView>& columns,
                         std::uint64_t first, std::uint64_t end,
                         const std::function<void(const RecordView&)>& each = {});

// Rows given by their times and values (one list per column, NaN where a
// row has none) as records_json writes records, numbered from `first`: the
// live page of a database.
std::string rows_json(std::uint64_t first, const std::vector<std::uint32_t>& times,
                      const std::vector<std::vector<double>>& values);

// The records of the last second among [first, end) as records_json gives
// them: the second a live page is still filling, whose records it spreads
// itself. Empty when that second holds more than `limit` of them.
std::string last_second_json(const Log& log, const std::vector<ColumnView>& columns,
                             std::uint64_t first, std::uint64_t end, std::size_t limit);

// The series alone as a JSON object (the "series" member of trend_json).
void append_series_json(std::string& out, const TrendSeries& series);

// One number as JSON: null for NaN or an infinity, integers without a point,
// a value that is exactly a float in the float's shortest form.
void append_json_number(std::string& out, double v);

// A JSON string literal of a UTF-8 text, with "<" written \u003c.
std::string script_safe_json_string(std::string_view utf8);

// One problem as {"severity": ..., "message": ...}.
void append_problem_json(std::string& out, const Problem& p);

} // namespace snaplog::cli
