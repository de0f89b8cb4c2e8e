// The rollups of a minute and of an hour that a store keeps beside the rows:
// per column and bucket, the count of values summarised, their min, max and
// sum, and the first and last of them in the order (time, log, record) with
// where they are. A value is the engineering value as tag_values shows it,
// as a double; a NULL (a float's NaN) is not summarised: it is not counted,
// and is in no min, max, sum, first or last. A bucket with no value
// summarised has no row.
//
//   RollupAccumulator acc(60, columns);
//   acc.record(time, log, record);  // then the record's values
//   acc.value(position, v);
//   minutes = acc.rows(set); hours = rollup_fold(minutes, 3600);
//   // then merged into the tables
//
// Merging two accumulations of disjoint rows (rollup_merge_sql) gives the
// accumulation of both, but for the sum's rounding: a sum of values that
// are not whole numbers depends on the order they were added in.
#pragma once

#include "snaplog/column_view.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace snaplog::cli {

// One value's place in the order of first and last.
struct RollupPlace {
    std::int64_t time = 0;
    std::int64_t log = 0;
    std::int64_t record = 0;
    friend bool operator<(const RollupPlace& a, const RollupPlace& b) noexcept {
        return std::tie(a.time, a.log, a.record) < std::tie(b.time, b.log, b.record);
    }
};

// One row of a rollup table.
struct RollupRow {
    std::int64_t column_set = 0;
    std::int64_t position = 0;
    std::int64_t bucket = 0;
    std::int64_t count = 0;
    double min = 0, max = 0, sum = 0;
    double first = 0;
    RollupPlace first_at;
    double last = 0;
    RollupPlace last_at;
};

// Whether the engineering value of `column` is its ColumnView::value()
// exactly, as the store computes it from the record (an unscaled word or
// bit, a float, scaled or not, without decimals); else the store reads it
// back through the view's SQL (a scaled word's 15 digits, decimals'
// rounding).
bool rollup_value_is_plain(const ColumnView& column) noexcept;

// Whether append() keeps the rollups: always, but where the benchmark that
// measures what keeping them costs sets SNAPLOG_BENCH_WITHOUT_ROLLUPS (its
// database then lacks them until collect --rebuild-rollups).
bool rollups_kept() noexcept;

// `rows` (of one column set) merged into buckets of `width` seconds, a
// multiple of theirs, as the tables merge them.
std::vector<RollupRow> rollup_fold(const std::vector<RollupRow>& rows, std::uint32_t width);

class RollupAccumulator {
public:
    // Buckets of `width` seconds (60 or 3600), of records of `columns` columns.
    RollupAccumulator(std::uint32_t width, std::size_t columns) noexcept
        : width_(width), columns_(columns) {}

    // The record whose values come next.
    void record(std::int64_t time, std::int64_t log, std::int64_t record);
    // The value of column `position` of that record; a NaN is not summarised.
    void value(std::size_t position, double v) noexcept;
    // The rows so far, each of `column_set`.
    std::vector<RollupRow> rows(std::int64_t column_set) const;

private:
    std::uint32_t width_;
    std::size_t columns_;
    std::map<std::int64_t, std::vector<RollupRow>> buckets_; // bucket -> per column
    std::vector<RollupRow>* current_ = nullptr;
    std::int64_t current_bucket_ = -1;
    RollupPlace at_;
};

} // namespace snaplog::cli
