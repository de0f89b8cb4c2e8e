// A collect database's rows through the trend sampler.
#include "trend/stored_trend.h"

#include <cmath>
#include <limits>

namespace snaplog::cli {

StoredTrend sample_stored(Store& store, const StoredTable& table, const TimeRange& range,
                          std::size_t points) {
    StoredTrend out;
    std::uint64_t rows = 0;
    read_table(store, table, range,
               [&](std::uint32_t time, std::span<const std::uint32_t>, std::span<const char>) {
                   if (rows++ == 0) {
                       out.meta.first_time = time;
                   }
                   out.meta.last_time = time;
                   return true;
               });
    out.meta.log_records = rows;
    const std::int64_t first = out.meta.first_time.value_or(range.from);
    const std::int64_t last = out.meta.last_time.value_or(first);
    TrendSampler sampler(table.columns.size(), points, first, last);
    std::vector<double> values(table.columns.size());
    read_table(store, table, range,
               [&](std::uint32_t time, std::span<const std::uint32_t> words,
                   std::span<const char> present) {
                   for (std::size_t c = 0; c < table.columns.size(); ++c) {
                       values[c] = present[c] != 0 ? table.columns[c].value(words[c])
                                                   : std::numeric_limits<double>::quiet_NaN();
                   }
                   sampler.add(time, values);
                   return true;
               });
    out.series = sampler.finish();
    return out;
}

} // namespace snaplog::cli
