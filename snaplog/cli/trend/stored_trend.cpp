// A collect database's rows through the trend sampler.
#include "trend/stored_trend.h"

#include "shared/text.h"

#include <cmath>
#include <limits>

namespace snaplog::cli {

namespace {

constexpr std::size_t max_run = 65536;

} // namespace

StoredTrend sample_stored(Store& store, const StoredTable& table, const TimeRange& range,
                          std::size_t points) {
    StoredTrend out;
    std::uint64_t rows = 0;
    read_table(store, table, range,
               [&](const StoredRecord& r, std::span<const std::uint32_t>, std::span<const char>) {
                   if (rows++ == 0) {
                       out.meta.first_time = r.words[0];
                   }
                   out.meta.last_time = r.words[0];
                   return true;
               });
    out.meta.log_records = rows;
    const std::int64_t first = out.meta.first_time.value_or(range.from);
    const std::int64_t last = out.meta.last_time.value_or(first);
    const std::size_t width = table.columns.size();
    TrendSampler sampler(TrendAxis::time, width, points, first, last);
    // The rows come in (time, log, record) order, so the records of one log
    // and second are together: each run is added once its length n is known,
    // spread across its second as a log's are.
    std::vector<TrendRecord> run;
    std::vector<double> run_values;
    std::int64_t run_log = -1;
    const auto flush = [&] {
        for (std::size_t i = 0; i < run.size(); ++i) {
            run[i].n = static_cast<std::uint32_t>(run.size());
            sampler.add(run[i], std::span<const double>(run_values).subspan(i * width, width));
        }
        run.clear();
        run_values.clear();
    };
    read_table(store, table, range,
               [&](const StoredRecord& r, std::span<const std::uint32_t> words,
                   std::span<const char> present) {
                   const std::int64_t time = r.words[0];
                   // A run is cut at max_run records (a log whose clock stood
                   // still), which bounds the memory.
                   if (!run.empty() &&
                       (run.back().time != time || run_log != r.log || run.size() >= max_run)) {
                       flush();
                   }
                   run_log = r.log;
                   run.push_back({time, r.record, static_cast<std::uint32_t>(run.size()), 1});
                   for (std::size_t c = 0; c < width; ++c) {
                       run_values.push_back(present[c] != 0
                                                ? table.columns[c].value(words[c])
                                                : std::numeric_limits<double>::quiet_NaN());
                   }
                   return true;
               });
    flush();
    out.series = sampler.finish();
    return out;
}

void describe_stored(TrendMeta& meta, const TrendOptions& options, const TimeRange& range) {
    const LogOptions& view = options.view;
    meta.log_name = utf8_or_latin1(path_text(view.database.filename()));
    meta.title = meta.log_name;
    meta.points = options.points;
    meta.local = view.time == TimeStyle::local;
    if (!view.from.empty()) {
        meta.from = range.from;
    }
    if (!view.to.empty()) {
        meta.to = range.to;
    }
}

} // namespace snaplog::cli
