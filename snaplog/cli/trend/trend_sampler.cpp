// The trend's bounded sampling: records kept one by one up to the limit, then
// folded into a ring of time buckets whose width doubles when the records
// outrun it.
#include "trend/trend_sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace snaplog::cli {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// a / b rounded down, for any sign of a (b > 0).
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

} // namespace

TrendSampler::TrendSampler(std::size_t columns, std::size_t points, std::int64_t first,
                           std::int64_t last)
    : columns_(columns), points_(std::max<std::size_t>(points, 2)), bucket_count_(points_ / 2),
      origin_(first) {
    if (last < first) {
        last = first;
    }
    // The fewest whole seconds per bucket that fit [first, last] into the buckets.
    const auto span = static_cast<std::uint64_t>(last - first) + 1;
    const std::uint64_t width = (span + bucket_count_ - 1) / bucket_count_;
    width_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(width, std::numeric_limits<std::uint32_t>::max() / 2));
}

std::int64_t TrendSampler::bucket_of(std::int64_t time) const noexcept {
    return floor_div(time - origin_, width_);
}

void TrendSampler::add(std::int64_t time, std::span<const double> values) {
    if (values.size() != columns_) {
        throw std::invalid_argument("TrendSampler::add: wrong number of values");
    }
    ++records_;
    if (!bucketing_) {
        if (kept_times_.size() < points_) {
            kept_times_.push_back(time);
            kept_values_.insert(kept_values_.end(), values.begin(), values.end());
            return;
        }
        to_buckets();
    }
    add_to_bucket(time, values);
}

// Folds the records kept so far into buckets; from now on every record goes there.
void TrendSampler::to_buckets() {
    bucketing_ = true;
    count_.assign(bucket_count_, 0);
    low_.assign(bucket_count_ * columns_, inf);
    high_.assign(bucket_count_ * columns_, -inf);
    for (std::size_t r = 0; r < kept_times_.size(); ++r) {
        add_to_bucket(kept_times_[r], {&kept_values_[r * columns_], columns_});
    }
    kept_times_ = {};
    kept_values_ = {};
}

void TrendSampler::add_to_bucket(std::int64_t time, std::span<const double> values) {
    std::int64_t b = bucket_of(time);
    if (hi_ < lo_) {
        lo_ = hi_ = b;
    }
    while (std::max(hi_, b) - std::min(lo_, b) + 1 > static_cast<std::int64_t>(bucket_count_)) {
        widen();
        b = bucket_of(time);
    }
    lo_ = std::min(lo_, b);
    hi_ = std::max(hi_, b);
    const auto n = static_cast<std::int64_t>(bucket_count_);
    const auto slot = static_cast<std::size_t>(((b % n) + n) % n);
    ++count_[slot];
    double* lo = low(slot);
    double* hi = high(slot);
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
    const auto n = static_cast<std::int64_t>(bucket_count_);
    std::vector<std::uint32_t> count(bucket_count_, 0);
    std::vector<double> low(bucket_count_ * columns_, inf);
    std::vector<double> high(bucket_count_ * columns_, -inf);
    for (std::int64_t b = lo_; b <= hi_; ++b) {
        const auto from = static_cast<std::size_t>(((b % n) + n) % n);
        const std::int64_t merged = floor_div(b, 2);
        const auto to = static_cast<std::size_t>(((merged % n) + n) % n);
        count[to] += count_[from];
        for (std::size_t c = 0; c < columns_; ++c) {
            low[to * columns_ + c] = std::min(low[to * columns_ + c], low_[from * columns_ + c]);
            high[to * columns_ + c] = std::max(high[to * columns_ + c], high_[from * columns_ + c]);
        }
    }
    count_ = std::move(count);
    low_ = std::move(low);
    high_ = std::move(high);
    lo_ = floor_div(lo_, 2);
    hi_ = floor_div(hi_, 2);
    width_ *= 2;
}

TrendSeries TrendSampler::finish() {
    TrendSeries s;
    s.records = records_;
    s.origin = origin_;
    s.width = width_;
    s.min.resize(columns_);
    if (!bucketing_) {
        // In time order: a clock that went back must not fold the line over itself.
        std::vector<std::size_t> order(kept_times_.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return kept_times_[a] < kept_times_[b];
        });
        for (const std::size_t r : order) {
            s.times.push_back(kept_times_[r]);
            for (std::size_t c = 0; c < columns_; ++c) {
                const double v = kept_values_[r * columns_ + c];
                s.min[c].push_back(std::isfinite(v) ? v : nan);
            }
        }
    } else {
        s.envelope = true;
        s.max.resize(columns_);
        const auto n = static_cast<std::int64_t>(bucket_count_);
        for (std::int64_t b = lo_; b <= hi_; ++b) {
            const auto slot = static_cast<std::size_t>(((b % n) + n) % n);
            if (count_[slot] == 0) {
                continue;
            }
            s.times.push_back(origin_ + b * width_);
            s.counts.push_back(count_[slot]);
            for (std::size_t c = 0; c < columns_; ++c) {
                const double lo = low_[slot * columns_ + c];
                const double hi = high_[slot * columns_ + c];
                s.min[c].push_back(lo <= hi ? lo : nan);
                s.max[c].push_back(lo <= hi ? hi : nan);
            }
        }
    }
    return s;
}

} // namespace snaplog::cli
