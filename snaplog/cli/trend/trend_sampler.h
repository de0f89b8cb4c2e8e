// The values of a trend, bounded whatever the log's size: one pass over the
// records in constant memory gives either every record (when there are few
// enough) or time buckets, each with the min and the max of every column, so
// that no spike is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace snaplog::cli {

// What a trend shows: records one by one, or min/max envelopes per bucket.
struct TrendSeries {
    bool envelope = false;
    std::uint64_t records = 0; // records added, whichever way they are shown
    // Envelopes: bucket b covers [origin + b x width, origin + (b+1) x width)
    // in seconds since 1970; only buckets that hold records are kept.
    std::int64_t origin = 0;
    std::uint32_t width = 1;
    // One entry per point: a record's time (records, in time order; records of
    // the same time in log order), or its bucket's start (envelopes).
    std::vector<std::int64_t> times;
    std::vector<std::uint32_t> counts; // envelopes: records per bucket
    // [column][point]. Records: the values, in `min` (max is empty). Envelopes:
    // the least and the greatest finite value; NaN where a column had none.
    std::vector<std::vector<double>> min;
    std::vector<std::vector<double>> max;
};

class TrendSampler {
public:
    // A sampler for `columns` values per record that keeps at most `points`
    // values per column (at least 2): up to `points` records are kept one by
    // one; past that, points / 2 buckets of two values. `first` and `last`
    // are the times the records are expected to span (the first and the last
    // record's, clipped to the range asked for): they set the bucket width.
    // Records outside them are still counted, in wider buckets when needed.
    TrendSampler(std::size_t columns, std::size_t points, std::int64_t first, std::int64_t last);

    // Adds one record: its time and one value per column (NaN or an infinity
    // for a value that cannot be drawn). Never allocates after the first
    // `points` records.
    void add(std::int64_t time, std::span<const double> values);

    // What was added, as records or envelopes. Call once, after the last add().
    TrendSeries finish();

private:
    struct Slot; // one bucket in the ring of buckets
    std::int64_t bucket_of(std::int64_t time) const noexcept;
    void to_buckets();
    void add_to_bucket(std::int64_t time, std::span<const double> values);
    void widen();
    double* low(std::size_t slot) noexcept { return &low_[slot * columns_]; }
    double* high(std::size_t slot) noexcept { return &high_[slot * columns_]; }

    std::size_t columns_;
    std::size_t points_;
    std::size_t bucket_count_; // buckets at most: points_ / 2
    std::uint64_t records_ = 0;

    // Records one by one, while there are at most points_ of them.
    std::vector<std::int64_t> kept_times_;
    std::vector<double> kept_values_; // record-major

    // Buckets: a ring of bucket_count_ slots, slot = bucket mod bucket_count_,
    // holding buckets lo_ to hi_ (at most bucket_count_ of them).
    bool bucketing_ = false;
    std::int64_t origin_;
    std::uint32_t width_ = 1;
    std::int64_t lo_ = 0;
    std::int64_t hi_ = -1;
    std::vector<std::uint32_t> count_;
    std::vector<double> low_; // slot-major, columns_ per slot
    std::vector<double> high_;
};

} // namespace snaplog::cli
