// What / and /api/data answer: the trend JSON of the log, or of the database.
#include "serve/serve_data.h"

#include "shared/log_view.h"
#include "store/stored_table.h"
#include "trend/stored_trend.h"
#include "trend/trend_data.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace snaplog::cli {

namespace {

// The log as it is now and its columns, or why it cannot be read.
std::optional<Log> open_log(const TrendOptions& options, const TagFile* tags,
                            std::vector<ColumnView>& columns, std::string& why) {
    // Both opening the log and building its view may throw; either way the caller gets nullopt and
    // one message in `why`. A log that opens but is not readable takes the same way out, with its
    // first problem as the reason.
    try {
        Log log = Log::open(options.view.log);
        if (!log.readable()) {
            why = "the log cannot be read now: " + log.problems().front().message;
            return std::nullopt;
        }
        columns = LogView(log, options.view, tags).columns();
        return log;
    } catch (const std::exception& e) {
        why = std::string("the log cannot be read now: ") + e.what();
    }
    return std::nullopt;
}

// Stored times are 32-bit seconds, so a request's time is pulled to the nearest end before the
// cast: -5 becomes 0 and 5000000000 becomes 4294967295. A bare cast would wrap 4294967296 round to
// 0 and choose quite another range.
std::uint32_t clamp_time(std::int64_t t) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(t, 0, UINT32_MAX));
}

} // namespace

std::optional<std::string> log_data_json(const TrendOptions& options, const TagFile* tags,
                                         bool times_in_order, const DataRequest& request,
                                         const AdmitAnswer& admit, std::string& why) {
    std::vector<ColumnView> columns;
    const auto log = open_log(options, tags, columns, why);
    if (!log) {
        return std::nullopt;
    }
    // Called outside the try of open_log, once the column count is known and before any sampling,
    // so what it throws reaches the caller.
    const std::size_t points = admit(columns.size());
    const std::int64_t from = request.from.value_or(std::numeric_limits<std::int64_t>::min());
    const std::int64_t to = request.to.value_or(std::numeric_limits<std::int64_t>::max());
    TrendRange range;
    // Narrowing by time trusts that times never go back. Without that, the bounds travel in the
    // range itself and the record limits keep their defaults, so every record is a candidate.
    if (times_in_order) {
        range = narrow_to_times(*log, from, to);
    } else {
        range.from = from;
        range.to = to;
    }
    // Record numbers cut the time range further: both limits must hold, so the later start and the
    // earlier end win.
    range.first = std::max(range.first, request.first.value_or(0));
    // `last` is inclusive and `end` is not: last=9 gives end 10. The default is one below the
    // maximum so that adding one gives UINT64_MAX and not 0.
    range.end = std::min(range.end, request.last.value_or(UINT64_MAX - 1) + 1);
    const TrendSeries series = sample_log(*log, columns, range, points,
                                          request.axis.value_or(options.axis));
    TrendMeta meta = trend_meta(*log, options);
    meta.points = points;
    meta.live = true;
    // The bounds as asked for, empty when not given, not the narrowed record range.
    meta.from = request.from;
    meta.to = request.to;
    meta.problems = log->problems();
    std::string json = trend_json(meta, columns, series);
    if (series.envelope && series.axis == TrendAxis::time && series.width < 1) {
        // Buckets narrower than a second: the page makes those of the
        // second still filling itself, from its records.
        const std::string last =
            last_second_json(*log, columns, range.first, range.end, points);
        if (!last.empty()) {
            // Goes in before the closing brace that ends the JSON, so trend_json must return an
            // object with at least one member: {"a":1} becomes {"a":1,"tail":...}.
            json.insert(json.size() - 1, ",\"tail\":" + last);
        }
    }
    return json;
}


std::optional<std::string> stored_data_json(const TrendOptions& options, const DataRequest& request,
                                            const AdmitAnswer& admit, std::string& why) {
    try {
        // Opened for this call and closed on return, so requests share no connection with each
        // other.
        const std::unique_ptr<Store> store = open_stored(options.view);
        const TimeRange whole = stored_range(options.view);
        // The request can only narrow the range of the options: a `from` before it or a `to` after
        // it changes nothing.
        TimeRange range = whole;
        if (request.from) {
            range.from = std::max(range.from, clamp_time(*request.from));
        }
        if (request.to) {
            range.to = std::min(range.to, clamp_time(*request.to));
        }
        // The columns of the whole range, so that a page's columns stay as
        // it zooms.
        const StoredTable table = stored_table(*store, whole, options.view);
        const std::size_t points = admit(table.columns.size());
        StoredTrend trend;
        // A request wholly outside the options' range leaves from above to. Nothing is sampled
        // then, and the answer carries the columns with an empty trend.
        if (range.from <= range.to) {
            trend = sample_stored(*store, table, range, points);
        }
        TrendMeta& meta = trend.meta;
        if (request.from || request.to) {
            // The page counts the rows of the whole range.
            RowCount rows;
            store->positions(whole, &rows);
            // Replaces the count that came with the narrower sample; without bounds the sample
            // already covers the whole range.
            meta.log_records = rows.rows;
        }
        // Described by the whole range first; the request's own points and bounds are written
        // after it so that they stand.
        describe_stored(meta, options, whole);
        meta.points = points;
        meta.live = true;
        if (request.from) {
            meta.from = request.from;
        }
        if (request.to) {
            meta.to = request.to;
        }
        return trend_json(meta, table.columns, trend.series);
    } catch (const std::exception& e) {
        // StoreError, or CommandError from opening the database.
        why = std::string("the database cannot be read now: ") + e.what();
    }
    return std::nullopt;
}


void expect_time_request(const DataRequest& request) {
    // An axis that was not given compares unequal to record, so it passes, as x=time does.
    if (request.first || request.last || request.axis == TrendAxis::record) {
        throw BadRequest("a database's rows are shown on the time axis: first, last and "
                         "x=record choose records of one log");
    }
}

} // namespace snaplog::cli
