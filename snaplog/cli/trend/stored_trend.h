// The trend of a collect database (plot --db): a time range across its logs
// and column sets, sampled as a log's trend is.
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
// value a row's set does not have is NaN: not drawn). Two passes: the times
// the rows span, then the values. Throws StoreError.
StoredTrend sample_stored(Store& store, const StoredTable& table, const TimeRange& range,
                          std::size_t points);

// Puts into `meta` what a database's page takes from the options: its name
// and title (the database file's name), the points, local time, and the
// range of --from and --to (`range`) where they were given.
void describe_stored(TrendMeta& meta, const TrendOptions& options, const TimeRange& range);

} // namespace snaplog::cli
