// The trend of a collect database (plot --db, serve --db's data): a time
// range across its logs and column sets, sampled as a log's trend is; a range
// long enough for buckets of a minute or more in buckets of whole minutes or
// hours, read from the rollups (store/stored_buckets.h).
#pragma once

#include "store/stored_table.h"
#include "trend/trend_data.h"
#include "trend/trend_options.h"

namespace snaplog::cli {

struct StoredTrend {
    TrendSeries series;
    TrendMeta meta; // the range's first and last times and its rows
};

// The rows of `table` in `range`, at most `points` values per column (a
// value a row's set does not have is NaN: not drawn), with the values the
// views show (stored_value()). When the sampler's width would be a minute or
// more (and there are more rows than points), buckets of whole minutes, or
// from an hour on whole hours, that start on one: the narrowest that fit
// points / 2 buckets; each bucket's first row is its number among the
// range's rows, at its time, with no place in its second (k 0, n 0).
// Otherwise two passes over the rows: the times they span, then the values.
// Throws StoreError.
StoredTrend sample_stored(Store& store, const StoredTable& table, const TimeRange& range,
                          std::size_t points);

// Puts into `meta` what a database's page takes from the options: its name
// and title (the database file's name), the points, local time, and the
// range of --from and --to (`range`) where they were given.
void describe_stored(TrendMeta& meta, const TrendOptions& options, const TimeRange& range);

} // namespace snaplog::cli
