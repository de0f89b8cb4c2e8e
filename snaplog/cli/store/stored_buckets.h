// A collect database's rows in buckets of whole minutes or hours (plot --db
// and serve --db of a long range, csv --db --every): whole minutes and hours
// come from the rollups the collector keeps with the rows, the parts of a
// minute at either end of a range (and what the rollups no longer cover) from
// the rows, with the same answer either way but for the sums' rounding.
//
//   StoredBuckets b(table, origin, 60, 1440);  // a day of minutes
//   b.fill(store, plan, first, last);          // plan: rollup_plan(store, table, spans)
//   for (std::size_t k = 0; k < b.size(); ++k) if (b.rows(k)) ... b.low(k, c) ...
#pragma once

#include "store/stored_table.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace snaplog::cli {

// Each set's first and last time in `range` (sets without rows there left
// out), from its time index; `all` gets the span of them all.
std::map<std::int64_t, TimeSpan> row_spans(Store& store, const StoredTable& table,
                                           const TimeRange& range, std::optional<TimeSpan>& all);

// Which rollups may stand for rows: none (a database of an older schema, or
// columns read otherwise than stored: --raw, --signed), or minutes and hours
// from the first bucket that every set in the range still has.
struct RollupPlan {
    bool use = false;
    std::int64_t minutes_from = 0; // seconds since 1970
    std::int64_t hours_from = 0;
};
RollupPlan rollup_plan(Store& store, const StoredTable& table,
                       const std::map<std::int64_t, TimeSpan>& spans);

class StoredBuckets {
public:
    // `count` buckets of `width` seconds (a multiple of 60; of 3600 to read
    // hours) from `origin` (a multiple of 60, or of 3600).
    StoredBuckets(const StoredTable& table, std::int64_t origin, std::uint32_t width,
                  std::size_t count);

    // Adds the rows of [first, last] (seconds, inclusive; within the buckets):
    // whole hours and minutes from the rollups where `plan` allows, the rest
    // from the rows. Throws StoreError.
    void fill(Store& store, const RollupPlan& plan, std::int64_t first, std::int64_t last);

    std::size_t size() const noexcept { return rows_.size(); }
    std::int64_t start(std::size_t b) const noexcept {
        return origin_ + static_cast<std::int64_t>(b) * width_;
    }
    std::uint64_t rows() const noexcept { return total_; }
    // Bucket b's rows and its first row's time.
    std::uint64_t rows(std::size_t b) const noexcept { return rows_[b]; }
    std::uint32_t first_time(std::size_t b) const noexcept { return first_[b]; }
    // Column c's values in bucket b but NaNs: how many, their least and
    // greatest (NaN when none; an infinity among them stands) and sum.
    std::uint64_t count(std::size_t b, std::size_t c) const noexcept { return n_[at(b, c)]; }
    double low(std::size_t b, std::size_t c) const noexcept;
    double high(std::size_t b, std::size_t c) const noexcept;
    double sum(std::size_t b, std::size_t c) const noexcept { return sum_[at(b, c)]; }

private:
    void add_rows(Store& store, std::int64_t first, std::int64_t last);
    void add_rollups(Store& store, RollupSpan span, std::int64_t from, std::int64_t to);
    void fill_minutes(Store& store, const RollupPlan& plan, std::int64_t first, std::int64_t last);
    std::size_t at(std::size_t b, std::size_t c) const noexcept { return b * columns_ + c; }
    void count_rows(std::size_t b, std::uint64_t n, std::uint32_t first);
    void add_value(std::size_t b, std::size_t c, std::uint64_t n, double lo, double hi, double sum);

    const StoredTable& table_;
    std::size_t columns_;
    std::int64_t origin_;
    std::uint32_t width_;
    std::uint64_t total_ = 0;
    std::vector<std::uint64_t> rows_;
    std::vector<std::uint32_t> first_;
    std::vector<std::uint64_t> n_; // bucket-major, columns_ per bucket
    std::vector<double> low_;
    std::vector<double> high_;
    std::vector<double> sum_;
};

} // namespace snaplog::cli
