// A collect database's rows through the trend sampler.
#include "trend/stored_trend.h"

#include "shared/text.h"
#include "store/stored_buckets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

namespace snaplog::cli {

namespace {

constexpr std::size_t max_run = 65536;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Every row of the range through the trend sampler.
StoredTrend sample_rows(Store& store, const StoredTable& table, const TimeRange& range,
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
                       run_values.push_back(present[c] != 0 ? stored_value(table.columns[c], words[c])
                                                            : nan);
                   }
                   return true;
               });
    flush();
    out.series = sampler.finish();
    return out;
}

} // namespace

StoredTrend sample_stored(Store& store, const StoredTable& table, const TimeRange& range,
                          std::size_t points) {
    std::optional<TimeSpan> all;
    const std::map<std::int64_t, TimeSpan> spans = row_spans(store, table, range, all);
    // The width the sampler would choose; from a minute on, buckets of whole
    // minutes (from an hour on, whole hours) that start on one, so that the
    // rollups fill them.
    const std::size_t kept = std::max<std::size_t>(points, 2);
    const auto buckets = static_cast<std::int64_t>(kept / 2);
    const std::int64_t span = all ? std::int64_t{all->last} - all->first + 1 : 0;
    const std::int64_t wanted = (span + buckets - 1) / buckets;
    if (!all || wanted < 60) {
        return sample_rows(store, table, range, points);
    }
    const std::int64_t step = wanted >= 3600 ? 3600 : 60;
    const std::int64_t origin = all->first / step * step;
    const std::int64_t whole = std::int64_t{all->last} + 1 - origin;
    const std::int64_t per = buckets * step;
    const auto width = static_cast<std::uint32_t>((whole + per - 1) / per * step);
    StoredBuckets grid(table, origin, width, static_cast<std::size_t>((whole + width - 1) / width));
    grid.fill(store, rollup_plan(store, table, spans), all->first, all->last);
    if (grid.rows() <= kept) {
        return sample_rows(store, table, range, points); // few enough to show one by one
    }
    StoredTrend out;
    out.meta.first_time = all->first;
    out.meta.last_time = all->last;
    out.meta.log_records = grid.rows();
    TrendSeries& s = out.series;
    s.axis = TrendAxis::time;
    s.envelope = true;
    s.records = grid.rows();
    s.origin = origin;
    s.width = width;
    const std::size_t columns = table.columns.size();
    s.min.resize(columns);
    s.max.resize(columns);
    std::uint64_t before = 0;
    for (std::size_t b = 0; b < grid.size(); ++b) {
        const std::uint64_t n = grid.rows(b);
        if (n == 0) {
            continue;
        }
        s.x.push_back(static_cast<double>(grid.start(b)));
        s.times.push_back(grid.first_time(b));
        // The bucket's first row by its number among the range's rows (as a
        // live page numbers them); its place in its second is not known.
        s.numbers.push_back(before);
        s.k.push_back(0);
        s.n.push_back(0);
        s.counts.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX)));
        for (std::size_t c = 0; c < columns; ++c) {
            s.min[c].push_back(grid.low(b, c));
            s.max[c].push_back(grid.high(b, c));
        }
        before += n;
    }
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
