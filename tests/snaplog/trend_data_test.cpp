// The trend's pass over a log: each record's place k of n among the records
// of its second, the log's first and last seconds (logged only in part)
// keeping the pace of their neighbours, and the last second's records that a
// live page fills in itself.
#include "trend/trend_data.h"

#include "logs.h"
#include "trend_expect.h"

#include <gtest/gtest.h>

#include <vector>

namespace snaplog::cli {
namespace {

using test::HeaderFields;
using test::LogBuilder;
using test::TempDir;

// A one-column log with `counts[i]` records in second `seconds[i]`, the
// value of each its number in the log.
Log log_of(const TempDir& dir, const std::vector<std::pair<std::uint32_t, int>>& runs) {
    HeaderFields f;
    f.nitems = 1;
    LogBuilder b;
    b.header(f).address("N7:0");
    std::uint32_t number = 0;
    for (const auto& [second, n] : runs) {
        for (int i = 0; i < n; ++i) {
            b.record(second, {number++});
        }
    }
    const auto path = dir / "log.bin";
    b.write(path);
    return Log::open(path);
}

std::vector<ColumnView> columns_of(const Log& log) {
    return column_views(log, nullptr, ViewOptions{}).columns;
}

struct Place {
    std::uint32_t k, n;
    bool operator==(const Place&) const = default;
};

std::vector<Place> places(const TrendSeries& s) {
    std::vector<Place> out;
    for (std::size_t i = 0; i < s.k.size(); ++i) {
        out.push_back({s.k[i], s.n[i]});
    }
    return out;
}

std::vector<Place> run(std::uint32_t from, std::uint32_t to, std::uint32_t n) {
    std::vector<Place> out;
    for (std::uint32_t k = from; k < to; ++k) {
        out.push_back({k, n});
    }
    return out;
}

std::vector<Place> joined(std::initializer_list<std::vector<Place>> parts) {
    std::vector<Place> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(TrendData, RecordsArePlacedByTheirOrderInTheirSecond) {
    TempDir dir;
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, int>> runs;
        std::vector<Place> want;
    };
    const std::vector<Case> cases{
        // 3 records at the end of the first second, 4 at the start of the last.
        {"partial first and last seconds",
         {{100, 3}, {101, 10}, {102, 10}, {103, 4}},
         joined({run(7, 10, 10), run(0, 10, 10), run(0, 10, 10), run(0, 4, 10)})},
        // After a gap a second is not a neighbour's part: spread over its own.
        {"gaps",
         {{100, 3}, {105, 10}, {107, 4}},
         joined({run(0, 3, 3), run(0, 10, 10), run(0, 4, 4)})},
        {"one second", {{100, 5}}, run(0, 5, 5)},
        {"a second repeated after a step back",
         {{100, 4}, {99, 2}, {100, 4}},
         joined({run(0, 4, 4), run(0, 2, 2), run(0, 4, 4)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Log log = log_of(dir, c.runs);
        const TrendSeries s =
            sample_log(log, columns_of(log), TrendRange{}, 1000, TrendAxis::record);
        EXPECT_EQ(places(s), c.want);
        ASSERT_EQ(s.min.size(), 1u);
        for (std::size_t i = 0; i < s.x.size(); ++i) {
            EXPECT_EQ(s.min[0][i], static_cast<double>(i)); // log order
        }
    }
}

TEST(TrendData, APassInPartsGivesWhatOnePassGives) {
    // 700,000 records, 1000 a second, the clock set back 200 s after 400 s,
    // a spike now and then: enough for the pass to be cut into parts (where
    // the machine has the cores), which never split a second.
    TempDir dir;
    HeaderFields f;
    f.nitems = 1;
    LogBuilder b;
    b.header(f).address("N7:0");
    std::vector<TrendRecord> at;
    std::vector<double> values;
    for (std::uint32_t i = 0; i < 700'000; ++i) {
        const std::uint32_t t = i < 400'000 ? 7000 + i / 1000 : 6800 + i / 1000;
        const std::uint32_t v = i % 99'991 == 0 ? 30'000 : (i * 7) % 1000; // an integer word: signed
        b.record(t, {v});
        at.push_back({t, i, i % 1000, 1000});
        values.push_back(v);
    }
    b.write(dir / "big.bin");
    const Log log = Log::open(dir / "big.bin");
    for (const TrendAxis axis : {TrendAxis::time, TrendAxis::record}) {
        const TrendSeries got = sample_log(log, columns_of(log), TrendRange{}, 4000, axis);
        TrendSampler one(axis, 1, 4000, axis == TrendAxis::time ? 7000 : 0,
                         axis == TrendAxis::time ? 7499 : 699'999);
        for (std::size_t i = 0; i < at.size(); ++i) {
            one.add(at[i], std::span<const double>(&values[i], 1));
        }
        EXPECT_EQ(got.records, 700'000u);
        expect_same_series(got, one.finish());
    }
}

TEST(TrendData, ALivePageGetsTheRecordsOfTheLastSecond) {
    TempDir dir;
    const Log log = log_of(dir, {{100, 3}, {101, 5}});
    const auto columns = columns_of(log);
    EXPECT_EQ(last_second_json(log, columns, 0, 8, 10),
              R"({"first":3,"t":[101,101,101,101,101],"v":[[3,4,5,6,7]]})");
    // More records in the second than the limit: none.
    EXPECT_EQ(last_second_json(log, columns, 0, 8, 4), "");
    EXPECT_EQ(last_second_json(log, columns, 0, 8, 5),
              R"({"first":3,"t":[101,101,101,101,101],"v":[[3,4,5,6,7]]})");
    EXPECT_EQ(last_second_json(log, columns, 8, 8, 5), "");
}

} // namespace
} // namespace snaplog::cli
