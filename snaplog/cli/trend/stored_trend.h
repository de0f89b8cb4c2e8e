// The trend of a collect database (plot --db): a time range across its logs
// and column sets, sampled as a log's trend is.
#pragma once

#include "collect/stored_table.h"
#include "trend/trend_data.h"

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

} // namespace snaplog::cli
