// The trend's bounded sampling: every record while they fit, then min/max
// buckets that hold every record's extremes, whatever order the times come in.
#include "trend/trend_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace snaplog::cli {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct Rec {
    std::int64_t t;
    double v;
};

TrendSeries sample(const std::vector<Rec>& recs, std::size_t points, std::int64_t first,
                   std::int64_t last) {
    TrendSampler s(1, points, first, last);
    for (const Rec& r : recs) {
        s.add(r.t, std::vector<double>{r.v});
    }
    return s.finish();
}

// Every bucket's extremes and count, computed the plain way from the records.
void expect_buckets_match(const TrendSeries& s, const std::vector<Rec>& recs) {
    struct Want {
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
        std::uint32_t n = 0;
    };
    std::map<std::int64_t, Want> want;
    for (const Rec& r : recs) {
        const std::int64_t d = r.t - s.origin;
        const std::int64_t b = (d >= 0 ? d : d - (s.width - 1)) / s.width;
        Want& w = want[s.origin + b * s.width];
        ++w.n;
        if (std::isfinite(r.v)) {
            w.lo = std::min(w.lo, r.v);
            w.hi = std::max(w.hi, r.v);
        }
    }
    ASSERT_TRUE(s.envelope);
    ASSERT_EQ(s.times.size(), want.size());
    std::size_t i = 0;
    for (const auto& [start, w] : want) {
        EXPECT_EQ(s.times[i], start) << "bucket " << i;
        EXPECT_EQ(s.counts[i], w.n) << "bucket " << i;
        if (w.lo <= w.hi) {
            EXPECT_EQ(s.min[0][i], w.lo) << "bucket " << i;
            EXPECT_EQ(s.max[0][i], w.hi) << "bucket " << i;
        } else {
            EXPECT_TRUE(std::isnan(s.min[0][i]) && std::isnan(s.max[0][i])) << "bucket " << i;
        }
        ++i;
    }
}

TEST(TrendSampler, KeepsEveryRecordWhileTheyFitInTimeOrder) {
    // A clock that stepped back: the records come out sorted, ties in log order.
    const std::vector<Rec> recs{{10, 1}, {12, 2}, {11, 3}, {12, 4}, {9, nan}};
    const TrendSeries s = sample(recs, 5, 10, 9);
    ASSERT_FALSE(s.envelope);
    EXPECT_EQ(s.records, 5u);
    EXPECT_EQ(s.times, (std::vector<std::int64_t>{9, 10, 11, 12, 12}));
    ASSERT_EQ(s.min.size(), 1u);
    EXPECT_TRUE(std::isnan(s.min[0][0]));
    EXPECT_EQ((std::vector<double>(s.min[0].begin() + 1, s.min[0].end())),
              (std::vector<double>{1, 3, 2, 4}));
    EXPECT_TRUE(s.max.empty());
}

TEST(TrendSampler, OneRecordPastTheLimitGivesBucketsThatKeepTheSpikes) {
    // 1000 records over 100 s, 10 points: 5 buckets of 20 s; one spike up and
    // one down, each a single record, must show in their buckets.
    std::vector<Rec> recs;
    for (int i = 0; i < 1000; ++i) {
        recs.push_back({1000 + i / 10, static_cast<double>(i % 7)});
    }
    recs[333].v = 1e6;
    recs[777].v = -1e6;
    const TrendSeries s = sample(recs, 10, 1000, 1099);
    EXPECT_EQ(s.width, 20u);
    EXPECT_EQ(s.records, 1000u);
    EXPECT_EQ(s.times.size(), 5u);
    expect_buckets_match(s, recs);
    EXPECT_EQ(s.max[0][1], 1e6);  // record 333: t = 1033, bucket [1020, 1040)
    EXPECT_EQ(s.min[0][3], -1e6); // record 777: t = 1077, bucket [1060, 1080)
}

TEST(TrendSampler, BucketsStayBoundedWhenTimesLeaveTheExpectedSpan) {
    // Expected 0..99, but records go back to -500 and on to 10,000 (a clock
    // set while logging): the width doubles until they fit in 5 buckets.
    struct Case {
        const char* what;
        std::vector<Rec> recs;
    };
    std::vector<Case> cases;
    Case later{"later", {}};
    for (int i = 0; i < 40; ++i) {
        later.recs.push_back({i * 250, static_cast<double>(i)});
    }
    cases.push_back(later);
    Case back{"back and forth", {}};
    for (int i = 0; i < 40; ++i) {
        back.recs.push_back({(i % 2 == 0) ? i : -500 + i, static_cast<double>(-i)});
    }
    cases.push_back(back);
    Case nans{"no finite value in some buckets", {}};
    for (int i = 0; i < 40; ++i) {
        nans.recs.push_back({i * 3, i < 20 ? nan : static_cast<double>(i)});
    }
    cases.push_back(nans);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TrendSeries s = sample(c.recs, 10, 0, 99);
        EXPECT_LE(s.times.size(), 5u);
        EXPECT_EQ(s.records, c.recs.size());
        expect_buckets_match(s, c.recs);
    }
}

TEST(TrendSampler, ColumnsAreBucketedTogether) {
    TrendSampler s(3, 4, 0, 3);
    for (int t = 0; t < 4; ++t) {
        for (int k = 0; k < 3; ++k) {
            s.add(t, std::vector<double>{double(t), double(-t * k), k == 1 ? nan : double(k)});
        }
    }
    const TrendSeries r = s.finish();
    ASSERT_TRUE(r.envelope);
    EXPECT_EQ(r.times, (std::vector<std::int64_t>{0, 2}));
    EXPECT_EQ(r.counts, (std::vector<std::uint32_t>{6, 6}));
    EXPECT_EQ(r.min[0], (std::vector<double>{0, 2}));
    EXPECT_EQ(r.max[0], (std::vector<double>{1, 3}));
    EXPECT_EQ(r.min[1], (std::vector<double>{-2, -6}));
    EXPECT_EQ(r.max[1], (std::vector<double>{0, 0}));
    EXPECT_EQ(r.min[2], (std::vector<double>{0, 0}));
    EXPECT_EQ(r.max[2], (std::vector<double>{2, 2}));
}

TEST(TrendSampler, NoRecordGivesAnEmptySeries) {
    const TrendSeries s = sample({}, 10, 5, 5);
    EXPECT_FALSE(s.envelope);
    EXPECT_EQ(s.records, 0u);
    EXPECT_TRUE(s.times.empty());
}

} // namespace
} // namespace snaplog::cli
