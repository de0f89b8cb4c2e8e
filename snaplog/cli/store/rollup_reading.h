// What both stores share to read rollups: the SQL of a rollup query, the
// same text in either dialect (its numbers are written into it).
//
//   db.exec(rollup_read_sql(query)); // columns: bucket, count, min, max, sum,
//                                    // first, last, first_time, last_time
#pragma once

#include "store/store.h"

#include <string>

namespace snaplog::cli {

// The rollup table of `span` (rollup_tables).
std::string_view rollup_table(RollupSpan span) noexcept;

// The SELECT of `query`: one row per bucket (or group), in order, with the
// columns of a Rollup in its order (first and last NULL for a group).
std::string rollup_read_sql(const RollupQuery& query);

// The SELECT of the first bucket kept of one column: one row, NULL when none.
std::string first_rollup_sql(RollupSpan span, std::int64_t column_set, std::size_t position);

// The SELECT of the first and last time of a rows table's rows in `range`:
// one row, NULLs when none.
std::string row_span_sql(std::string_view rows_table, const TimeRange& range);

} // namespace snaplog::cli
