// The trend's pass over a log: each record's place k of n among the records
// of its second, the log's first and last seconds (logged only in part)
// keeping the pace of their neighbours, and the last second's records that a
// live page fills in itself.
#include "trend/trend_data.h"

#include "logs.h"
#include "trend_expect.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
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

// A series' values as their bits: NaN equals NaN, and 0 is not -0.
std::vector<std::vector<std::uint64_t>> bits_of(const std::vector<std::vector<double>>& v) {
    std::vector<std::vector<std::uint64_t>> out;
    for (const auto& column : v) {
        out.emplace_back();
        for (const double x : column) {
            out.back().push_back(std::bit_cast<std::uint64_t>(x));
        }
    }
    return out;
}

TEST(TrendData, ThePassGivesTheValuesThatTheColumnsGive) {
    // Words, a bit and floats, scaled up, down, by a negative factor, by 0
    // and past the doubles; floats of every pattern (NaN, infinities, -0,
    // tenths): the pass gives the sampler what each column's value() gives,
    // records kept one by one and in buckets, over the parts of the pass,
    // with the columns in another order than the log's.
    TempDir dir;
    LogBuilder b;
    b.header(9)
        .address("N7:0")
        .address("N7:1")
        .address("N7:2")
        .address("B3:0/3")
        .address("F8:0")
        .address("F8:1")
        .address("F8:2")
        .address("N7:3")
        .address("F8:3");
    const TagFile tags = parse_tags("address,name,unit,scale,offset,type\n"
                                    "N7:1,Falling,,-0.5,3,\n"
                                    "N7:2,Unsigned,,0.1,-7,unsigned\n"
                                    "F8:1,Falling float,,-2.5,1,\n"
                                    "F8:2,Past the doubles,,1e300,0,\n"
                                    "N7:3,Still,,0,5,\n"
                                    "F8:3,Tiny,,1e-30,-0.25,\n",
                                    "t.csv");
    std::uint64_t state = 20240501;
    const auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint32_t>(state >> 32);
    };
    const auto a_float = [&next](std::uint32_t i) {
        switch (i % 5) {
        case 0:
            return std::bit_cast<float>(next()); // any pattern
        case 1:
            return static_cast<float>(static_cast<int>(next() % 20001) - 10000) / 10;
        case 2:
            return i % 7 == 0 ? -0.0f : 0.0f;
        case 3:
            return (next() % 2 == 0 ? 1 : -1) * std::numeric_limits<float>::max() /
                   static_cast<float>(1 + next() % 4);
        default:
            return std::bit_cast<float>(0x3f800000u + next() % 0x800000u); // [1, 2)
        }
    };
    constexpr std::uint32_t count = 240'000; // parts of at least 2 MiB where there are cores
    for (std::uint32_t i = 0; i < count; ++i) {
        std::vector<std::uint32_t> words{1'700'000'000 + i / 4};
        for (int w = 0; w < 4; ++w) {
            words.push_back(next()); // the high half too, which exports ignore
        }
        for (std::uint32_t f = 0; f < 3; ++f) {
            words.push_back(std::bit_cast<std::uint32_t>(a_float(i + f)));
        }
        words.push_back(next());
        words.push_back(std::bit_cast<std::uint32_t>(a_float(i + 3)));
        b.record(words);
    }
    b.write(dir / "kinds.bin");
    const Log log = Log::open(dir / "kinds.bin");
    std::vector<ColumnView> columns = column_views(log, &tags, ViewOptions{}).columns;
    ASSERT_EQ(columns.size(), 9u);
    ASSERT_EQ(columns[3].kind, ValueKind::bit);
    ASSERT_EQ(columns[2].kind, ValueKind::word_unsigned);
    std::vector<ColumnView> reversed(columns.rbegin(), columns.rend());

    constexpr std::int64_t t0 = 1'700'000'000;
    struct Case {
        const char* what;
        std::size_t points;
        std::uint32_t records; // the first so many, in one pass when few
        const std::vector<ColumnView>* columns;
        std::int64_t from = std::numeric_limits<std::int64_t>::min();
        std::int64_t to = std::numeric_limits<std::int64_t>::max();
    };
    const std::vector<Case> cases{
        {"records one by one", 1'000'000, 5000, &columns},
        {"buckets over the parts of the pass", 4000, count, &columns},
        {"buckets, columns in another order", 4000, count, &reversed},
        {"every record, columns in another order", 1'000'000, count, &reversed},
        // More records read than points, fewer within the times asked for.
        {"the records of 100 s one by one", 1000, count, &columns, t0 + 100, t0 + 199},
        {"the records of 1000 s in buckets", 1000, count, &columns, t0 + 100, t0 + 1099},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrendRange range;
        range.end = c.records;
        range.from = c.from;
        range.to = c.to;
        TrendSeries got = sample_log(log, *c.columns, range, c.points);
        TrendSampler one(TrendAxis::time, c.columns->size(), c.points, std::max(t0, c.from),
                         std::min<std::int64_t>(t0 + (c.records - 1) / 4, c.to));
        RecordCursor cursor = log.records(0, c.records);
        std::vector<double> values;
        std::uint32_t within = 0;
        while (const auto r = cursor.next()) {
            if (r->time() < c.from || r->time() > c.to) {
                continue;
            }
            ++within;
            values.clear();
            for (const ColumnView& column : *c.columns) {
                values.push_back(column.value(r->raw(column.index)));
            }
            one.add({r->time(), r->index(), static_cast<std::uint32_t>(r->index() % 4), 4},
                    values);
        }
        TrendSeries want = one.finish();
        EXPECT_EQ(got.envelope, c.points < within);
        EXPECT_EQ(bits_of(got.min), bits_of(want.min));
        EXPECT_EQ(bits_of(got.max), bits_of(want.max));
        got.min.clear();
        got.max.clear();
        want.min.clear();
        want.max.clear();
        expect_same_series(got, want);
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
