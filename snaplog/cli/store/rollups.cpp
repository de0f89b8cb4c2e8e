// The rollups' accumulation of values into buckets.
#include "store/rollups.h"

#include <cmath>

namespace snaplog::cli {

void RollupAccumulator::add(std::int64_t position, std::int64_t time, std::int64_t log,
                            std::int64_t record, std::optional<double> value) {
    if (!value || std::isnan(*value)) {
        return;
    }
    const double v = *value;
    const std::int64_t bucket = time - time % width_;
    const RollupPlace at{time, log, record};
    auto [it, made] = buckets_.try_emplace({position, bucket});
    RollupRow& r = it->second;
    if (made) {
        r.position = position;
        r.bucket = bucket;
        r.count = 1;
        r.min = r.max = r.sum = r.first = r.last = v;
        r.first_at = r.last_at = at;
        return;
    }
    ++r.count;
    r.min = std::fmin(r.min, v);
    r.max = std::fmax(r.max, v);
    r.sum += v;
    if (at < r.first_at) {
        r.first = v;
        r.first_at = at;
    }
    if (r.last_at < at) {
        r.last = v;
        r.last_at = at;
    }
}

std::vector<RollupRow> RollupAccumulator::rows(std::int64_t column_set) const {
    std::vector<RollupRow> out;
    out.reserve(buckets_.size());
    for (const auto& [key, r] : buckets_) {
        out.push_back(r);
        out.back().column_set = column_set;
    }
    return out;
}

} // namespace snaplog::cli
