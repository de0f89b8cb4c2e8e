// The trend's bounded sampling: records kept one by one up to the limit, then
// folded into a ring of buckets whose width doubles when the records outrun it.
#include "trend/trend_sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace snaplog::cli {

namespace {

// Reduces a stream of records to a bounded series, either the records themselves or a minimum and
// maximum per bucket. Records pass from add into the kept list until it is full; to_buckets then
// folds that list and later records go straight to add_to_bucket. Buckets are numbered from
// origin_ and live in a ring, where lo_ to hi_ is the window in use and must never span more than
// bucket_count_. Samplers of the same trend can be filled apart and joined by merge, and finish
// turns either form into a series.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Buckets are at least 2^-max_shift of a second wide.
constexpr int max_shift = 20;

// The values kept one by one get their room at once up to this many (it is
// taken from the system, not yet touched); past it, as they come.
constexpr std::size_t max_reserved_values = std::size_t{1} << 22;

// a / b rounded down, for any sign of a (b > 0).
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    // Division truncates toward zero, so a negative a with a remainder needs one less: -1 / 2
    // gives 0 and becomes -1, while -4 / 2 stays -2.
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

} // namespace

double trend_position(TrendAxis axis, const TrendRecord& r) noexcept {
    if (axis == TrendAxis::record) {
        return static_cast<double>(r.number);
    }
    // The n records of one second are spread over it, each in the middle of its share: k = 2 of n
    // = 4 lies 0.625 s into the second. An n of 0 counts as 1.
    return static_cast<double>(r.time) + (r.k + 0.5) / std::max<std::uint32_t>(r.n, 1);
}

// A bucket yields two values, a minimum and a maximum, so there are half as many buckets as
// points. Raising points to at least 2 keeps bucket_count_ from being 0, which slot_of divides by.
// bucket_count_ is computed from points_, so points_ must be declared before it.
TrendSampler::TrendSampler(TrendAxis axis, std::size_t columns, std::size_t points,
                           std::int64_t first, std::int64_t last)
    : axis_(axis), columns_(columns), points_(std::max<std::size_t>(points, 2)),
      bucket_count_(points_ / 2), origin_(first) {
    if (last < first) {
        last = first;
    }
    // The narrowest width that fits [first, last + 1) into the buckets: whole
    // units, or on the time axis a power-of-two part of a second.
    const auto span = static_cast<std::uint64_t>(last - first) + 1;
    // Rounded up so that the span fits: 86400 seconds in 2000 buckets give width 44, as 43 would
    // cover only 86000. Records cannot be split, so their axis comes here even for a short span
    // and gets width 1.
    if (span > bucket_count_ || axis_ == TrendAxis::record) {
        const std::uint64_t width = (span + bucket_count_ - 1) / bucket_count_;
        whole_width_ = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(width, std::numeric_limits<std::uint32_t>::max() / 2));
    } else {
        // Halves the width while the span still fits: 100 seconds in 2000 buckets stop at shift_
        // 4, sixteenths of a second, using 1600 buckets; one more step would need 3200.
        while (shift_ < max_shift && (span << (shift_ + 1)) <= bucket_count_) {
            ++shift_;
        }
    }
}

std::int64_t TrendSampler::bucket_of(const TrendRecord& r) const noexcept {
    if (axis_ == TrendAxis::record) {
        return floor_div(static_cast<std::int64_t>(r.number) - origin_, whole_width_);
    }
    const std::int64_t seconds = r.time - origin_;
    // With whole-second widths the place within the second cannot change the bucket, because
    // origin_ is a whole second too.
    if (shift_ == 0) {
        return floor_div(seconds, whole_width_);
    }
    // (k + 1/2) / n in units of 2^-shift_, rounded down, in integers.
    const std::uint64_t n = std::max<std::uint32_t>(r.n, 1);
    // For k = 1, n = 4 and shift_ 3 this is (3 << 3) / 8 = 3, the eighth that holds 0.375. As k is
    // below n, the part stays below 2^shift_ and never spills into the next second.
    const std::uint64_t part = ((2 * std::uint64_t{r.k} + 1) << shift_) / (2 * n);
    return seconds * (std::int64_t{1} << shift_) + static_cast<std::int64_t>(part);
}

std::size_t TrendSampler::slot_of(std::int64_t bucket) const noexcept {
    const auto n = static_cast<std::int64_t>(bucket_count_);
    // The second modulo brings negative buckets into the ring: with 2000 slots, bucket -1 takes
    // slot 1999. Two buckets in the window never share a slot while it spans at most n.
    return static_cast<std::size_t>(((bucket % n) + n) % n);
}

void TrendSampler::bucket_from_the_start() {
    // Works only before the first record; afterwards the call changes nothing. It makes finish
    // return an envelope even for a few records.
    if (!bucketing_ && records_ == 0) {
        to_buckets();
    }
}

void TrendSampler::add(const TrendRecord& record, std::span<const double> values) {
    if (values.size() != columns_) {
        throw std::invalid_argument("TrendSampler::add: wrong number of values");
    }
    ++records_;
    if (!bucketing_) {
        if (kept_.empty() && points_ * columns_ <= max_reserved_values) {
            kept_.reserve(points_);
            kept_values_.reserve(points_ * columns_);
        }
        // With points_ 4000 the first 4000 records are kept, and the next one folds them all
        // before it is added itself.
        if (kept_.size() < points_) {
            kept_.push_back(record);
            kept_values_.insert(kept_values_.end(), values.begin(), values.end());
            return;
        }
        to_buckets();
    }
    add_to_bucket(record, values);
}

// Folds the records kept so far into buckets; from now on every record goes there.
void TrendSampler::to_buckets() {
    bucketing_ = true;
    count_.assign(bucket_count_, 0);
    first_.assign(bucket_count_, TrendRecord{});
    // Infinities the wrong way round mark a column without a finite value: the first one replaces
    // both, and if none comes, low stays above high, which finish reads as a gap.
    low_.assign(bucket_count_ * columns_, inf);
    high_.assign(bucket_count_ * columns_, -inf);
    for (std::size_t r = 0; r < kept_.size(); ++r) {
        add_to_bucket(kept_[r], {&kept_values_[r * columns_], columns_});
    }
    kept_ = {};
    kept_values_ = {};
}

void TrendSampler::add_to_bucket(const TrendRecord& r, std::span<const double> values) {
    std::int64_t b = bucket_of(r);
    if (hi_ < lo_) {
        lo_ = hi_ = b;
    }
    // The window must fit before slot_of is used, or two buckets would mix in one slot. With 4
    // buckets, window 0 to 3 and b = 5 span 6; one widening makes them 0 to 1 and 2, spanning 3.
    // Since widening renumbers buckets, b is computed again.
    while (std::max(hi_, b) - std::min(lo_, b) + 1 > static_cast<std::int64_t>(bucket_count_)) {
        widen();
        b = bucket_of(r);
    }
    lo_ = std::min(lo_, b);
    hi_ = std::max(hi_, b);
    const std::size_t slot = slot_of(b);
    // The lowest record number wins, not the first arrival, so the result does not depend on the
    // order of adding or merging.
    if (count_[slot] == 0 || r.number < first_[slot].number) {
        first_[slot] = r;
    }
    ++count_[slot];
    double* lo = &low_[slot * columns_];
    double* hi = &high_[slot * columns_];
    for (std::size_t c = 0; c < columns_; ++c) {
        const double v = values[c];
        if (std::isfinite(v)) {
            lo[c] = std::min(lo[c], v);
            hi[c] = std::max(hi[c], v);
        }
    }
}

// Doubles the bucket width: buckets 2k and 2k + 1 become bucket k.
void TrendSampler::widen() {
    // Fresh arrays are needed because a target slot may hold a bucket not yet read: with 4 slots
    // and window 4 to 7, bucket 4 becomes 2, whose slot still holds bucket 6.
    std::vector<std::uint32_t> count(bucket_count_, 0);
    std::vector<TrendRecord> first(bucket_count_);
    std::vector<double> low(bucket_count_ * columns_, inf);
    std::vector<double> high(bucket_count_ * columns_, -inf);
    for (std::int64_t b = lo_; b <= hi_; ++b) {
        const std::size_t from = slot_of(b);
        if (count_[from] == 0) {
            continue;
        }
        // Rounding down pairs -2 with -1 as bucket -1; truncation would put -1 into bucket 0 and
        // break the match with bucket_of.
        const std::size_t to = slot_of(floor_div(b, 2));
        if (count[to] == 0 || first_[from].number < first[to].number) {
            first[to] = first_[from];
        }
        count[to] += count_[from];
        for (std::size_t c = 0; c < columns_; ++c) {
            low[to * columns_ + c] = std::min(low[to * columns_ + c], low_[from * columns_ + c]);
            high[to * columns_ + c] = std::max(high[to * columns_ + c], high_[from * columns_ + c]);
        }
    }
    count_ = std::move(count);
    first_ = std::move(first);
    low_ = std::move(low);
    high_ = std::move(high);
    lo_ = floor_div(lo_, 2);
    hi_ = floor_div(hi_, 2);
    // The width is whole_width_ / 2^shift_, so doubling first uses up the shift and only then
    // grows the whole width.
    if (shift_ > 0) {
        --shift_;
    } else {
        whole_width_ *= 2;
    }
}

bool TrendSampler::narrower_than(const TrendSampler& other) const noexcept {
    return shift_ > other.shift_ || whole_width_ < other.whole_width_;
}

void TrendSampler::merge(TrendSampler&& later) {
    // Bucket numbers can be compared only if both samplers count from one origin in rings of one
    // size.
    if (later.columns_ != columns_ || later.points_ != points_ || later.axis_ != axis_ ||
        later.origin_ != origin_) {
        throw std::invalid_argument("TrendSampler::merge: samplers of different trends");
    }
    records_ += later.records_;
    // Small halves stay exact. Otherwise both sides are folded, even if one of them still keeps
    // its records one by one.
    if (!bucketing_ && !later.bucketing_ && kept_.size() + later.kept_.size() <= points_) {
        kept_.insert(kept_.end(), later.kept_.begin(), later.kept_.end());
        kept_values_.insert(kept_values_.end(), later.kept_values_.begin(),
                            later.kept_values_.end());
        return;
    }
    if (!bucketing_) {
        to_buckets();
    }
    if (!later.bucketing_) {
        later.to_buckets();
    }
    // Doubling brings two widths together only if they began equal or a power of two apart, so
    // both samplers should be built for the same span: 30 and 44 would never meet.
    while (later.narrower_than(*this)) {
        later.widen();
    }
    while (narrower_than(later)) {
        widen();
    }
    if (later.hi_ < later.lo_) {
        return;
    }
    if (hi_ < lo_) {
        lo_ = later.lo_;
        hi_ = later.hi_;
    }
    // Both widen in step, so that bucket b means the same stretch of the axis in each when the
    // slots are joined below.
    while (std::max(hi_, later.hi_) - std::min(lo_, later.lo_) + 1 >
           static_cast<std::int64_t>(bucket_count_)) {
        widen();
        later.widen();
    }
    for (std::int64_t b = later.lo_; b <= later.hi_; ++b) {
        const std::size_t from = later.slot_of(b);
        if (later.count_[from] == 0) {
            continue;
        }
        const std::size_t to = slot_of(b);
        if (count_[to] == 0 || later.first_[from].number < first_[to].number) {
            first_[to] = later.first_[from];
        }
        count_[to] += later.count_[from];
        for (std::size_t c = 0; c < columns_; ++c) {
            low_[to * columns_ + c] =
                std::min(low_[to * columns_ + c], later.low_[from * columns_ + c]);
            high_[to * columns_ + c] =
                std::max(high_[to * columns_ + c], later.high_[from * columns_ + c]);
        }
    }
    lo_ = std::min(lo_, later.lo_);
    hi_ = std::max(hi_, later.hi_);
}

TrendSeries TrendSampler::finish() {
    TrendSeries s;
    s.axis = axis_;
    s.records = records_;
    s.origin = origin_;
    s.width = std::ldexp(static_cast<double>(whole_width_), -shift_);
    s.min.resize(columns_);
    // Points at most: the records kept, or the buckets from lo_ to hi_.
    const std::size_t points =
        bucketing_ ? static_cast<std::size_t>(std::max<std::int64_t>(hi_ - lo_ + 1, 0))
                   : kept_.size();
    s.x.reserve(points);
    s.times.reserve(points);
    s.numbers.reserve(points);
    s.k.reserve(points);
    s.n.reserve(points);
    for (std::vector<double>& column : s.min) {
        column.reserve(points);
    }
    const auto put = [&s](const TrendRecord& r, double x) {
        s.x.push_back(x);
        s.times.push_back(r.time);
        s.numbers.push_back(r.number);
        s.k.push_back(r.k);
        s.n.push_back(r.n);
    };
    if (!bucketing_) {
        // In order along the axis: a clock that went back must not fold the
        // line over itself.
        std::vector<double> at(kept_.size());
        for (std::size_t r = 0; r < kept_.size(); ++r) {
            at[r] = trend_position(axis_, kept_[r]);
        }
        std::vector<std::size_t> order(kept_.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Stable, so records at equal positions keep the order in which they were added.
        std::stable_sort(order.begin(), order.end(),
                         [&at](std::size_t a, std::size_t b) { return at[a] < at[b]; });
        for (const std::size_t r : order) {
            put(kept_[r], at[r]);
            for (std::size_t c = 0; c < columns_; ++c) {
                const double v = kept_values_[r * columns_ + c];
                s.min[c].push_back(std::isfinite(v) ? v : nan);
            }
        }
        return s;
    }
    s.envelope = true;
    s.max.resize(columns_);
    s.counts.reserve(points);
    for (std::vector<double>& column : s.max) {
        column.reserve(points);
    }
    for (std::int64_t b = lo_; b <= hi_; ++b) {
        const std::size_t slot = slot_of(b);
        if (count_[slot] == 0) {
            continue;
        }
        // A bucket is placed at its left edge: origin 1000, width 0.0625 and b = 3 give 1000.1875.
        // Empty buckets were skipped, so x rises but may jump.
        put(first_[slot], static_cast<double>(origin_) + static_cast<double>(b) * s.width);
        s.counts.push_back(count_[slot]);
        for (std::size_t c = 0; c < columns_; ++c) {
            const double lo = low_[slot * columns_ + c];
            const double hi = high_[slot * columns_ + c];
            // Every column gets an entry, NaN where the bucket had no finite value, so the lists
            // stay as long as x.
            s.min[c].push_back(lo <= hi ? lo : nan);
            s.max[c].push_back(lo <= hi ? hi : nan);
        }
    }
    return s;
}

} // namespace snaplog::cli
