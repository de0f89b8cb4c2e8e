// The rollups' accumulation of values into buckets.
#include "store/rollups.h"

#include <cmath>
#include <cstdlib>

namespace snaplog::cli {

bool rollup_value_is_plain(const ColumnView& column) noexcept {
    return column.decimals < 0 && (column.unscaled() || column.kind == ValueKind::floating);
}

// The environment is read once, at the first call; setting the variable later changes nothing. Its
// presence counts, whatever its value.
bool rollups_kept() noexcept {
    static const bool kept = std::getenv("SNAPLOG_BENCH_WITHOUT_ROLLUPS") == nullptr;
    return kept;
}

void RollupAccumulator::record(std::int64_t time, std::int64_t log, std::int64_t record) {
    at_ = {time, log, record};
    const std::int64_t bucket = time - time % width_;
    // A record in the same bucket as the one before skips the map. The kept pointer stays good
    // because std::map does not move its elements when others are added.
    if (!current_ || bucket != current_bucket_) {
        auto [it, made] = buckets_.try_emplace(bucket);
        if (made) {
            it->second.resize(columns_);
        }
        current_ = &it->second;
        current_bucket_ = bucket;
    }
}

void RollupAccumulator::value(std::size_t position, double v) noexcept {
    // record() has to come first: until then current_ is null.
    if (std::isnan(v) || position >= columns_) {
        return;
    }
    RollupRow& r = (*current_)[position];
    // The first value sets every field, so the zeros of a new row do not end up in min or max.
    if (r.count == 0) {
        r.count = 1;
        r.min = r.max = r.sum = r.first = r.last = v;
        r.first_at = r.last_at = at_;
        return;
    }
    ++r.count;
    r.min = v < r.min ? v : r.min;
    r.max = v > r.max ? v : r.max;
    r.sum += v;
    // Places are compared, not arrival order, so records may come in any order. At an equal place
    // the value already held stays.
    if (at_ < r.first_at) {
        r.first = v;
        r.first_at = at_;
    }
    if (r.last_at < at_) {
        r.last = v;
        r.last_at = at_;
    }
}

std::vector<RollupRow> rollup_fold(const std::vector<RollupRow>& rows, std::uint32_t width) {
    std::map<std::pair<std::int64_t, std::int64_t>, RollupRow> out;
    for (const RollupRow& r : rows) {
        const std::int64_t bucket = r.bucket - r.bucket % width;
        // The first row of a bucket is copied whole, so it must not be added again below. With
        // width 3600, minutes 3660 and 7140 both go to bucket 3600. The column set is not in the
        // key: it is taken from that first row.
        auto [it, made] = out.try_emplace({r.position, bucket}, r);
        RollupRow& o = it->second;
        o.bucket = bucket;
        if (made) {
            continue;
        }
        o.count += r.count;
        o.min = r.min < o.min ? r.min : o.min;
        o.max = r.max > o.max ? r.max : o.max;
        o.sum += r.sum;
        if (r.first_at < o.first_at) {
            o.first = r.first;
            o.first_at = r.first_at;
        }
        if (o.last_at < r.last_at) {
            o.last = r.last;
            o.last_at = r.last_at;
        }
    }
    std::vector<RollupRow> folded;
    folded.reserve(out.size());
    for (const auto& [key, r] : out) {
        folded.push_back(r);
    }
    return folded;
}

std::vector<RollupRow> RollupAccumulator::rows(std::int64_t column_set) const {
    // In the order of the tables' key (position, then bucket): each insert
    // goes next to the one before.
    std::vector<RollupRow> out;
    for (std::size_t i = 0; i < columns_; ++i) {
        for (const auto& [bucket, cells] : buckets_) {
            // A column that had nothing but NaN in this bucket gets no row.
            if (cells[i].count == 0) {
                continue;
            }
            out.push_back(cells[i]);
            RollupRow& r = out.back();
            r.column_set = column_set;
            r.position = static_cast<std::int64_t>(i);
            r.bucket = bucket;
        }
    }
    return out;
}

} // namespace snaplog::cli
