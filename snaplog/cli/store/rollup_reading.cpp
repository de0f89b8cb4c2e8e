// The rollups' SELECTs, and what a store without rollups answers.
#include "store/rollup_reading.h"

#include "store/schema.h"

#include <fmt/core.h>

namespace snaplog::cli {

namespace {

[[noreturn]] void no_rollups(const Store& store) {
    throw StoreError(StoreError::Kind::fatal,
                     fmt::format("{}: the database keeps no rollups", store.name()));
}

} // namespace

// This and the two readers below throw whatever they are asked, so a caller gets a fatal error and
// not an empty answer that would read as "no data".
std::optional<TimeSpan> Store::row_span(std::int64_t, const TimeRange&) {
    no_rollups(*this);
}

std::optional<std::uint32_t> Store::first_rollup(RollupSpan, std::int64_t, std::size_t) {
    no_rollups(*this);
}

void Store::read_rollups(const RollupQuery&, const std::function<void(const Rollup&)>&) {
    no_rollups(*this);
}

// Matches the span's numeric value against each table's width. A span that matches none gets the
// first table, because a noexcept function has no error to give.
std::string_view rollup_table(RollupSpan span) noexcept {
    for (const RollupTable& t : rollup_tables) {
        if (t.width == static_cast<std::uint32_t>(span)) {
            return t.table;
        }
    }
    return rollup_tables[0].table;
}

// Both ends of the bucket range are included (BETWEEN), so a caller that wants a half-open range
// has to lower its upper end itself.
std::string rollup_read_sql(const RollupQuery& q) {
    // The key (column_set, position, bucket) finds one column's buckets.
    const std::string where =
        fmt::format("FROM {} WHERE column_set = {} AND position = {} AND bucket BETWEEN {} AND {}",
                    rollup_table(q.span), q.column_set, q.position, q.from, q.to);
    if (q.group == 0) {
        return fmt::format("SELECT bucket, count, min, max, sum, first, last, first_time, "
                           "last_time {} ORDER BY bucket",
                           where);
    }
    // Integer division numbers the groups from the origin: with origin 3600 and group 300, bucket
    // 3960 gives 360 / 300 = 1. So g is a group's number, not a time. Division truncates toward
    // zero, so buckets less than one group before the origin would fall into group 0 too.
    return fmt::format(
        "SELECT (CAST(bucket AS BIGINT) - {0}) / {1} AS g, sum(count), min(min), max(max), "
        "sum(sum), NULL, NULL, min(first_time), max(last_time) {2} GROUP BY g ORDER BY g",
        q.origin, q.group, where);
}

std::string first_rollup_sql(RollupSpan span, std::int64_t column_set, std::size_t position) {
    return fmt::format("SELECT min(bucket) FROM {} WHERE column_set = {} AND position = {}",
                       rollup_table(span), column_set, position);
}

// The index on time that rows_table_sql makes serves this range.
std::string row_span_sql(std::string_view rows_table, const TimeRange& range) {
    return fmt::format("SELECT min(time), max(time) FROM {} WHERE time BETWEEN {} AND {}",
                       rows_table, range.from, range.to);
}

} // namespace snaplog::cli
