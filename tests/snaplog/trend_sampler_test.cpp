// The trend's bounded sampling: every record while they fit, placed across
// its second in log order; then min/max buckets, narrower than a second when
// the range is short, that hold every record's extremes, whatever order the
// times come in.
#include "trend/trend_sampler.h"

#include "trend_expect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <vector>

namespace snaplog::cli {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct Rec {
    std::int64_t t;
    double v;
};

// The records in log order, numbered from 0, each with its place k of n among
// the consecutive records of its second.
std::vector<TrendRecord> placed(const std::vector<Rec>& recs) {
    std::vector<TrendRecord> out(recs.size());
    for (std::size_t i = 0; i < recs.size();) {
        std::size_t end = i;
        while (end < recs.size() && recs[end].t == recs[i].t) {
            ++end;
        }
        for (std::size_t j = i; j < end; ++j) {
            out[j] = {recs[j].t, j, static_cast<std::uint32_t>(j - i),
                      static_cast<std::uint32_t>(end - i)};
        }
        i = end;
    }
    return out;
}

TrendSeries sample(const std::vector<Rec>& recs, std::size_t points, std::int64_t first,
                   std::int64_t last, TrendAxis axis = TrendAxis::time) {
    TrendSampler s(axis, 1, points, first, last);
    const std::vector<TrendRecord> at = placed(recs);
    for (std::size_t i = 0; i < recs.size(); ++i) {
        s.add(at[i], std::vector<double>{recs[i].v});
    }
    return s.finish();
}

// Every bucket's extremes, count and first record, computed the plain way
// from the records: bucket b holds the positions in [origin + b w, origin + (b+1) w),
// in exact fractions (w is whole, or 1/2^j of a second).
void expect_buckets_match(const TrendSeries& s, const std::vector<Rec>& recs,
                          TrendAxis axis = TrendAxis::time) {
    struct Want {
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
        std::uint32_t n = 0;
        std::uint64_t first = 0;
    };
    const bool whole = s.width >= 1;
    const auto num = static_cast<std::int64_t>(whole ? s.width : 1);
    const auto den = static_cast<std::int64_t>(whole ? 1 : 1 / s.width);
    std::map<std::int64_t, Want> want;
    const std::vector<TrendRecord> at = placed(recs);
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const TrendRecord& r = at[i];
        // position - origin = (d 2n + 2k + 1) / 2n; bucket = floor(that x den / num)
        std::int64_t top = 0;
        std::int64_t bottom = 0;
        if (axis == TrendAxis::record) {
            top = (static_cast<std::int64_t>(r.number) - s.origin) * den;
            bottom = num;
        } else {
            top = ((r.time - s.origin) * 2 * r.n + 2 * r.k + 1) * den;
            bottom = 2 * std::int64_t{r.n} * num;
        }
        const std::int64_t b = top >= 0 ? top / bottom : -((-top + bottom - 1) / bottom);
        Want& w = want[b];
        if (w.n++ == 0) {
            w.first = r.number;
        }
        if (std::isfinite(recs[i].v)) {
            w.lo = std::min(w.lo, recs[i].v);
            w.hi = std::max(w.hi, recs[i].v);
        }
    }
    ASSERT_TRUE(s.envelope);
    ASSERT_EQ(s.x.size(), want.size());
    std::size_t i = 0;
    for (const auto& [b, w] : want) {
        EXPECT_EQ(s.x[i], static_cast<double>(s.origin) + static_cast<double>(b) * s.width)
            << "bucket " << i;
        EXPECT_EQ(s.counts[i], w.n) << "bucket " << i;
        EXPECT_EQ(s.numbers[i], w.first) << "bucket " << i;
        EXPECT_EQ(s.times[i], recs[static_cast<std::size_t>(w.first)].t) << "bucket " << i;
        if (w.lo <= w.hi) {
            EXPECT_EQ(s.min[0][i], w.lo) << "bucket " << i;
            EXPECT_EQ(s.max[0][i], w.hi) << "bucket " << i;
        } else {
            EXPECT_TRUE(std::isnan(s.min[0][i]) && std::isnan(s.max[0][i])) << "bucket " << i;
        }
        ++i;
    }
}

TEST(TrendSampler, KeepsEveryRecordSpreadAcrossItsSecondInLogOrder) {
    // Three records in second 10, one in 12, then the clock steps back to 11
    // and 9: the records come out by position, those of one second in log order.
    const std::vector<Rec> recs{{10, 1}, {10, 2}, {10, 3}, {12, 4}, {11, 5}, {9, nan}};
    const TrendSeries s = sample(recs, 6, 10, 9);
    ASSERT_FALSE(s.envelope);
    EXPECT_EQ(s.records, 6u);
    EXPECT_EQ(s.x, (std::vector<double>{9.5, 10 + 1.0 / 6, 10.5, 10 + 5.0 / 6, 11.5, 12.5}));
    EXPECT_EQ(s.times, (std::vector<std::int64_t>{9, 10, 10, 10, 11, 12}));
    EXPECT_EQ(s.numbers, (std::vector<std::uint64_t>{5, 0, 1, 2, 4, 3}));
    EXPECT_EQ(s.k, (std::vector<std::uint32_t>{0, 0, 1, 2, 0, 0}));
    EXPECT_EQ(s.n, (std::vector<std::uint32_t>{1, 3, 3, 3, 1, 1}));
    ASSERT_EQ(s.min.size(), 1u);
    EXPECT_TRUE(std::isnan(s.min[0][0]));
    EXPECT_EQ((std::vector<double>(s.min[0].begin() + 1, s.min[0].end())),
              (std::vector<double>{1, 2, 3, 5, 4}));
    EXPECT_TRUE(s.max.empty());

    // On the record axis they stay in log order, at their numbers.
    const TrendSeries r = sample(recs, 6, 0, 5, TrendAxis::record);
    EXPECT_EQ(r.x, (std::vector<double>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(r.times, (std::vector<std::int64_t>{10, 10, 10, 12, 11, 9}));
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
    EXPECT_EQ(s.width, 20);
    EXPECT_EQ(s.records, 1000u);
    EXPECT_EQ(s.x.size(), 5u);
    expect_buckets_match(s, recs);
    EXPECT_EQ(s.max[0][1], 1e6);  // record 333: t = 1033, bucket [1020, 1040)
    EXPECT_EQ(s.min[0][3], -1e6); // record 777: t = 1077, bucket [1060, 1080)
}

TEST(TrendSampler, ShortRangesGetBucketsNarrowerThanASecond) {
    // A sine of 1 s period logged 1000 times a second for 5 s, 4000 points:
    // 2000 buckets at most, so 1/256 s each (1280 of them, 3 or 4 records
    // apiece); every bucket's values stay close together, as a sine's do.
    std::vector<Rec> recs;
    for (int i = 0; i < 5000; ++i) {
        recs.push_back(
            {2000 + i / 1000, 100 * std::sin(2 * std::numbers::pi * (i % 1000 + 0.5) / 1000)});
    }
    const TrendSeries s = sample(recs, 4000, 2000, 2004);
    EXPECT_EQ(s.width, 1.0 / 256);
    EXPECT_EQ(s.x.size(), 1280u);
    expect_buckets_match(s, recs);
    for (std::size_t i = 0; i < s.x.size(); ++i) {
        EXPECT_LT(s.max[0][i] - s.min[0][i], 3.0) << "bucket " << i;
    }
    // The record axis: 2000 buckets of 3 records (the last of 2).
    const TrendSeries r = sample(recs, 4000, 0, 4999, TrendAxis::record);
    EXPECT_EQ(r.width, 3);
    expect_buckets_match(r, recs, TrendAxis::record);
}

TEST(TrendSampler, ARangeThatFitsTheBucketsExactlyGetsTheNarrowestWidth) {
    // The range fills every bucket at the width chosen: one step narrower
    // would not fit, one step wider leaves half of them empty.
    struct Case {
        std::size_t points;
        std::int64_t first, last;
        double width;
    };
    for (const Case& c : std::vector<Case>{{8, 50, 50, 0.25},       // 4 buckets over 1 s
                                           {24, 50, 52, 0.25},      // 12 over 3 s
                                           {2048, 50, 50, 1.0 / 1024},
                                           {16, 50, 57, 1},         // 8 over 8 s
                                           {16, 50, 65, 2}}) {      // 8 over 16 s
        SCOPED_TRACE(testing::Message() << c.points << " points over " << c.last - c.first + 1
                                        << " s");
        // Twice as many records as points, evenly over the range.
        std::vector<Rec> recs;
        const std::int64_t seconds = c.last - c.first + 1;
        const auto per = static_cast<std::int64_t>(2 * c.points) / seconds + 1;
        for (std::int64_t i = 0; i < seconds * per; ++i) {
            recs.push_back({c.first + i / per, static_cast<double>(i)});
        }
        const TrendSeries s = sample(recs, c.points, c.first, c.last);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.x.size(), c.points / 2);
        expect_buckets_match(s, recs);
    }
}

TEST(TrendSampler, BucketsStayBoundedWhenTimesLeaveTheExpectedSpan) {
    // Records before the first one's time (a clock set back while logging)
    // and far after it: the width doubles until they fit, and bucket numbers
    // below the origin halve rounding down.
    struct Case {
        const char* what;
        std::vector<Rec> recs;
        std::size_t points;
        std::int64_t first, last;
    };
    std::vector<Case> cases;
    Case later{"later", {}, 10, 0, 99};
    for (int i = 0; i < 40; ++i) {
        later.recs.push_back({i * 250, static_cast<double>(i)});
    }
    cases.push_back(later);
    Case back{"back and forth", {}, 10, 0, 99};
    for (int i = 0; i < 40; ++i) {
        back.recs.push_back({(i % 2 == 0) ? i : -500 + i, static_cast<double>(-i)});
    }
    cases.push_back(back);
    Case nans{"no finite value in some buckets", {}, 10, 0, 99};
    for (int i = 0; i < 40; ++i) {
        nans.recs.push_back({i * 3, i < 20 ? nan : static_cast<double>(i)});
    }
    cases.push_back(nans);
    // Ten seconds from 1000, then the clock goes back 40 s and runs on to
    // 1039: the span expected, 1000 to 1039, makes 4 buckets of 10 s, and the
    // records before 1000 fall in buckets -3 to -1, which the widening to
    // 20 s must halve rounding down (to -2 and -1, not to -1 and 0).
    Case stepped{"clock back 40 s", {}, 8, 1000, 1039};
    for (int t = 1000; t < 1010; ++t) {
        stepped.recs.push_back({t, double(t % 7)});
    }
    for (int t = 970; t < 1040; ++t) {
        stepped.recs.push_back({t, double(t % 5)});
    }
    cases.push_back(stepped);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TrendSeries s = sample(c.recs, c.points, c.first, c.last);
        EXPECT_LE(s.x.size(), c.points / 2);
        EXPECT_EQ(s.records, c.recs.size());
        expect_buckets_match(s, c.recs);
    }
    const TrendSeries s = sample(stepped.recs, 8, 1000, 1039);
    EXPECT_EQ(s.width, 20);
    EXPECT_EQ(s.x, (std::vector<double>{960, 980, 1000, 1020}));
    EXPECT_EQ(s.counts, (std::vector<std::uint32_t>{10, 20, 30, 20}));
}

TEST(TrendSampler, PartsMergedInLogOrderGiveWhatOneSamplerGives) {
    // 3 records a second over 400 s, then the clock goes back 250 s and runs
    // 150 s more, with spikes; cut into parts at several places, each part
    // sampled alone, the parts merged.
    std::vector<Rec> recs;
    for (int i = 0; i < 1200; ++i) {
        recs.push_back({5000 + i / 3, double(i % 17)});
    }
    for (int i = 0; i < 450; ++i) {
        recs.push_back({5150 + i / 3, double(-(i % 11))});
    }
    recs[77].v = 1e9;
    recs[1500].v = -1e9;
    const std::vector<TrendRecord> at = placed(recs);
    const auto feed = [&](TrendSampler& s, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            s.add(at[i], std::vector<double>{recs[i].v});
        }
    };
    struct Case {
        std::size_t points;
        std::vector<std::size_t> cuts;
    };
    for (const Case& c : std::vector<Case>{{5000, {600}},
                                           {2000, {800}},
                                           {1000, {800}},
                                           {1000, {1100}},
                                           {2000, {10, 1000, 1300}},
                                           {200, {1, 2, 1199, 1200, 1201}},
                                           {40, {400, 800, 1200, 1600}}}) {
        SCOPED_TRACE(c.points);
        TrendSampler whole(TrendAxis::time, 1, c.points, 5000, 5299);
        feed(whole, 0, recs.size());
        const TrendSeries want = whole.finish();
        std::vector<std::size_t> bounds{0};
        bounds.insert(bounds.end(), c.cuts.begin(), c.cuts.end());
        bounds.push_back(recs.size());
        TrendSampler merged(TrendAxis::time, 1, c.points, 5000, 5299);
        feed(merged, 0, bounds[1]);
        for (std::size_t p = 1; p + 1 < bounds.size(); ++p) {
            TrendSampler part(TrendAxis::time, 1, c.points, 5000, 5299);
            feed(part, bounds[p], bounds[p + 1]);
            merged.merge(std::move(part));
        }
        const TrendSeries got = merged.finish();
        expect_same_series(got, want);
        if (got.envelope) {
            expect_buckets_match(got, recs);
        }
    }
}

TEST(TrendSampler, ColumnsAreBucketedTogether) {
    TrendSampler s(TrendAxis::time, 3, 4, 0, 3);
    std::uint64_t number = 0;
    for (int t = 0; t < 4; ++t) {
        for (std::uint32_t k = 0; k < 3; ++k) {
            s.add({t, number++, k, 3},
                  std::vector<double>{double(t), double(-t * int(k)), k == 1 ? nan : double(k)});
        }
    }
    const TrendSeries r = s.finish();
    ASSERT_TRUE(r.envelope);
    EXPECT_EQ(r.x, (std::vector<double>{0, 2}));
    EXPECT_EQ(r.numbers, (std::vector<std::uint64_t>{0, 6}));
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
    EXPECT_TRUE(s.x.empty());
}

} // namespace
} // namespace snaplog::cli
