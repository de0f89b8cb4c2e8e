// The rollups of a minute and of an hour that a store keeps beside the rows:
// per column and bucket, the count of values summarised, their min, max and
// sum, and the first and last of them in the order (time, log, record) with
// where they are. A value is the engineering value as tag_values shows it,
// as a double; a NULL (a float's NaN) is not summarised: it is not counted,
// and is in no min, max, sum, first or last. A bucket with no value
// summarised has no row.
//
//   RollupAccumulator acc(60);
//   acc.add(position, time, log, record, value);   // per value, any order
//   for (const RollupRow& r : acc.rows(set)) ...   // then merged into the table
//
// Merging two accumulations of disjoint rows (rollup_merge_sql) gives the
// accumulation of both, but for the sum's rounding: a sum of values that
// are not whole numbers depends on the order they were added in.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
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

class RollupAccumulator {
public:
    // Buckets of `width` seconds (60 or 3600).
    explicit RollupAccumulator(std::uint32_t width) noexcept : width_(width) {}

    // One value of column `position` of the record (log, record) at `time`;
    // nullopt: none (not summarised).
    void add(std::int64_t position, std::int64_t time, std::int64_t log, std::int64_t record,
             std::optional<double> value);
    // The rows so far, each of `column_set`, in the order of (position, bucket).
    std::vector<RollupRow> rows(std::int64_t column_set) const;
    bool empty() const noexcept { return buckets_.empty(); }
    void clear() noexcept { buckets_.clear(); }

private:
    std::uint32_t width_;
    std::map<std::pair<std::int64_t, std::int64_t>, RollupRow> buckets_;
};

} // namespace snaplog::cli
