// The values of a trend, bounded whatever the log's size: one pass over the
// records in constant memory gives either every record (when there are few
// enough) or buckets along the x axis, each with the min and the max of every
// column, so that no spike is lost.
//
// The log's times are whole seconds, and a program that logs every scan
// writes many records in one second. On the time axis record k of the n
// records of a second s stands at s + (k + 1/2) / n: spread in log order
// across its second, not measured. Buckets may be narrower than a second
// (1/2, 1/4, ... s), so that the records of one second can still be told
// apart. On the record axis a record stands at its number in the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace snaplog::cli {

enum class TrendAxis : std::uint8_t {
    time,   // seconds since 1970, records spread across their second
    record, // record numbers in the log
};

// One record as the sampler places it.
struct TrendRecord {
    std::int64_t time = 0;    // seconds since 1970
    std::uint64_t number = 0; // in the log, from 0
    std::uint32_t k = 0;      // its place among the records of its second, from 0,
    std::uint32_t n = 1;      // of n (consecutive records of the same time)
};

// Where a record stands on `axis`: its second plus (k + 1/2) / n, or its number.
double trend_position(TrendAxis axis, const TrendRecord& r) noexcept;

// What a trend shows: records one by one, or min/max envelopes per bucket.
struct TrendSeries {
    TrendAxis axis = TrendAxis::time;
    bool envelope = false;
    std::uint64_t records = 0; // records added, whichever way they are shown
    // Envelopes: bucket b covers [origin + b x width, origin + (b+1) x width)
    // of the axis; only buckets that hold records are kept. The width is a
    // whole number, or on the time axis also 1/2, 1/4, ... of a second.
    std::int64_t origin = 0;
    double width = 1;
    // One entry per point, in the order of `x`: records sorted by position
    // (ties in log order), buckets by start.
    std::vector<double> x; // the record's position, or its bucket's start
    // The record, or a bucket's first record in the log: its second, number,
    // and place k of n within its second.
    std::vector<std::int64_t> times;
    std::vector<std::uint64_t> numbers;
    std::vector<std::uint32_t> k;
    std::vector<std::uint32_t> n;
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
    // are the seconds (time axis) or record numbers (record axis) the records
    // are expected to span: they set the bucket width and the origin. Records
    // outside them are still counted, in wider buckets when needed.
    TrendSampler(TrendAxis axis, std::size_t columns, std::size_t points, std::int64_t first,
                 std::int64_t last);

    // Adds one record: where it is and one value per column (NaN or an
    // infinity for a value that cannot be drawn). Never allocates after the
    // first `points` records.
    void add(const TrendRecord& record, std::span<const double> values);

    // Puts records in buckets from the first one on, for a sampler that is
    // sure to be given more than `points` records, with those of the samplers
    // merged into it: it then keeps none one by one. What finish() gives is
    // the same. Call before the first add().
    void bucket_from_the_start();

    // Takes in what `later` was given: a sampler made with the same axis,
    // columns, points, first and last, fed records that follow this one's in
    // the log. The same as if they had all been added to this one.
    void merge(TrendSampler&& later);

    // What was added, as records or envelopes. Call once, after the last add().
    TrendSeries finish();

private:
    std::int64_t bucket_of(const TrendRecord& r) const noexcept;
    void to_buckets();
    void add_to_bucket(const TrendRecord& r, std::span<const double> values);
    void widen();
    bool narrower_than(const TrendSampler& other) const noexcept;
    std::size_t slot_of(std::int64_t bucket) const noexcept;

    TrendAxis axis_;
    std::size_t columns_;
    std::size_t points_;
    std::size_t bucket_count_; // buckets at most: points_ / 2
    std::uint64_t records_ = 0;

    // Records one by one, while there are at most points_ of them.
    std::vector<TrendRecord> kept_;
    std::vector<double> kept_values_; // record-major

    // Buckets: a ring of bucket_count_ slots, slot = bucket mod bucket_count_,
    // holding buckets lo_ to hi_ (at most bucket_count_ of them).
    bool bucketing_ = false;
    std::int64_t origin_;
    // The width: whole_width_ / 2^shift_, one of them 1.
    std::uint32_t whole_width_ = 1;
    int shift_ = 0;
    std::int64_t lo_ = 0;
    std::int64_t hi_ = -1;
    std::vector<std::uint32_t> count_;
    std::vector<TrendRecord> first_; // per slot: its first record in the log
    std::vector<double> low_;        // slot-major, columns_ per slot
    std::vector<double> high_;
};

} // namespace snaplog::cli
