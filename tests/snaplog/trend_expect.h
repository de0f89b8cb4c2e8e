// What the trend tests share: two series compared member by member.
#pragma once

#include "trend/trend_sampler.h"

#include <gtest/gtest.h>

namespace snaplog::cli {

// Expects `got` to equal `want` in every point and value (the values
// compared with ==, so neither may hold NaN).
inline void expect_same_series(const TrendSeries& got, const TrendSeries& want) {
    EXPECT_EQ(got.axis, want.axis);
    EXPECT_EQ(got.envelope, want.envelope);
    EXPECT_EQ(got.records, want.records);
    EXPECT_EQ(got.origin, want.origin);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.times, want.times);
    EXPECT_EQ(got.numbers, want.numbers);
    EXPECT_EQ(got.k, want.k);
    EXPECT_EQ(got.n, want.n);
    EXPECT_EQ(got.counts, want.counts);
    EXPECT_EQ(got.min, want.min);
    EXPECT_EQ(got.max, want.max);
}

} // namespace snaplog::cli
