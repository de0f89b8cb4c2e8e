// plot --db, serve --db and csv/json --db --every read the rollups that
// collect keeps: the same buckets (rows, min, max, first row's time) as from
// the rows, and the same aggregates as csv --db's rows give, for ranges
// below, at and above a minute and an hour, ranges that start inside a
// bucket, two logs of one column set, and both databases.
#include "logs.h"
#include "pg_fixture.h"
#include "run_snaplog.h"
#include "sqlite_query.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace snaplog::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t t0 = 1796083201; // 2026-12-01T00:00:01Z: no minute's start

const std::vector<std::string> addresses{"N7:0", "B3:0/3", "N7:1", "F8:0", "N7:2"};

// A signed word, a bit, a word scaled by 0.1 (15 digits), a float with NaNs
// and a scaled word with one decimal.
const char* const tags = "address,name,unit,scale,offset,decimals\n"
                         "N7:0,Count,,1,0,\n"
                         "B3:0/3,Door closed,,1,0,\n"
                         "N7:1,Speed,m/s,0.1,0,\n"
                         "F8:0,Flow,l/s,1,0,\n"
                         "N7:2,Level,m,0.37,0.5,1\n";

// `n` records from `start`, a few seconds apart with bursts of several
// records in one second; `salt` makes two logs' values differ.
std::vector<std::vector<std::uint32_t>> records(std::uint32_t start, std::uint32_t n,
                                                std::uint32_t salt) {
    std::vector<std::vector<std::uint32_t>> out;
    std::uint32_t t = start;
    for (std::uint32_t k = 0; k < n; ++k) {
        t += (k % 11 < 3) ? 0 : (k * 7 + salt) % 13;
        const std::uint32_t v = k * 37 + salt * 101;
        const float flow = k % 50 == 7 ? std::nanf("") : static_cast<float>(std::sin(v * 0.01)) * 80.0f;
        out.push_back({t, (v % 2000 + 64536) & 0xFFFF, (k % 3 == 0) ? 8u : 0u, (v * 13) % 4000,
                       float_bits(flow), (v * 29) % 3000});
    }
    return out;
}

// The series of a page's data: its x, t, r, k, of, n, min and max.
std::string series_of(const std::string& page) {
    const auto at = page.find("\"series\":");
    return at == std::string::npos ? "(no series)" : page.substr(at, page.find("</script>", at) - at);
}

// The lines of a CSV text, without their CRLF.
std::vector<std::vector<std::string>> csv_lines(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::vector<std::string> cells;
        std::istringstream cells_in(line);
        for (std::string cell; std::getline(cells_in, cell, ',');) {
            cells.push_back(cell);
        }
        if (!line.empty() && line.back() == ',') {
            cells.emplace_back();
        }
        out.push_back(cells);
    }
    return out;
}

// Both logs' files, their tag file, and what the tests run on them.
struct Plant {
    Plant() {
        support::write_file(dir / "plant.tags", tags);
        // Two logs of one column set (the same addresses and tags), the
        // second overlapping the first's last hours; 7 hours in all.
        support::write_file(dir / "a.bin", support::log_image(addresses, records(t0, 3000, 0), t0));
        support::write_file(dir / "b.bin",
                            support::log_image(addresses, records(t0 + 3 * 3600 + 41, 3000, 5),
                                               t0 + 3 * 3600));
    }

    // Collects both logs into `db` (a file or a PostgreSQL target).
    void collect(const std::string& db) const {
        const RunResult r = run_snaplog({"collect", "--once", "-q", (dir / "a.bin").string(),
                                         (dir / "b.bin").string(), "--tags",
                                         (dir / "plant.tags").string(), "--db", db});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The series of plot --db `db` with `more` options.
    std::string plot(const std::string& db, const std::vector<std::string>& more) const {
        std::vector<std::string> args{"plot", "--db", db, "-o", (dir / "t.html").string()};
        args.insert(args.end(), more.begin(), more.end());
        const RunResult r = run_snaplog(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return series_of(support::read_file(dir / "t.html"));
    }

    // A copy of the SQLite database `db` without its rollups' rows: read
    // from the rows alone.
    fs::path rows_only(const fs::path& db) const {
        const fs::path copy = dir / "rows-only.db";
        fs::copy_file(db, copy, fs::copy_options::overwrite_existing);
        sqlite_exec(copy, "DELETE FROM rollup_minutes; DELETE FROM rollup_hours");
        return copy;
    }

    static void sqlite_exec(const fs::path& db, const std::string& sql) {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.string().c_str(), &h), SQLITE_OK);
        const int done = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(h);
        ASSERT_EQ(done, SQLITE_OK) << sql;
    }

    TempDir dir;
};

std::string out(const std::vector<std::string>& args) {
    const RunResult r = run_snaplog(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

class RollupsReadTest : public ::testing::Test {
protected:
    Plant plant;
    fs::path db = plant.dir / "plant.db";
};

// The ranges of the comparison: --from, --to and --points giving buckets
// below a minute, of one, of several, of an hour and of several hours, and
// starting inside a bucket.
struct PlotCase {
    const char* what;
    std::vector<std::string> options;
    const char* bucket; // the bucket width the page must say
};

const std::vector<PlotCase>& plot_cases() {
    const std::string from = std::to_string(t0);
    static const std::vector<PlotCase> cases{
        {"every row of half an hour", {"--to", std::to_string(t0 + 1800), "--points", "100000"}, ""},
        {"buckets below a minute", {"--points", "1000"}, "\"width\":48,"},
        {"buckets of a minute", {"--points", "798"}, "\"origin\":1796083200,\"width\":60,"},
        {"buckets of minutes, inside a minute",
         {"--from", std::to_string(t0 + 3 * 3600 + 5), "--points", "200"},
         "\"width\":180,"},
        {"buckets of several minutes", {"--points", "100"}, "\"width\":480,"},
        {"buckets of minutes, near an hour", {"--points", "14"}, "\"width\":3420,"},
        {"buckets of an hour", {"--to", std::to_string(t0 + 21598), "--points", "12"},
         "\"origin\":1796083200,\"width\":3600,"},
        {"buckets of hours", {"--points", "10"}, "\"origin\":1796083200,\"width\":7200,"},
        {"buckets of hours, inside an hour",
         {"--from", std::to_string(t0 + 1000), "--to", std::to_string(t0 + 6 * 3600 + 7),
          "--points", "10"},
         "\"origin\":1796083200,\"width\":7200,"},
    };
    return cases;
}

TEST_F(RollupsReadTest, PlotOfRollupsIsThePlotOfTheRows) {
    plant.collect(db.string());
    ASSERT_EQ(query(db, "SELECT count(DISTINCT column_set) || ' ' || count(*) FROM logs"),
              std::vector<std::string>{"1 2"});
    const fs::path rows = plant.rows_only(db);
    for (const PlotCase& c : plot_cases()) {
        SCOPED_TRACE(c.what);
        const std::string from_rollups = plant.plot(db.string(), c.options);
        EXPECT_NE(from_rollups.find(c.bucket), std::string::npos) << from_rollups.substr(0, 200);
        EXPECT_EQ(from_rollups, plant.plot(rows.string(), c.options));
    }
    // The buckets do come from the rollups: a minute's max changed there shows.
    Plant::sqlite_exec(db, "UPDATE rollup_minutes SET max = 12345 WHERE position = 0 AND bucket = " +
                        std::to_string((t0 + 7200) / 60 * 60));
    const std::string changed = plant.plot(db.string(), {"--points", "798"});
    EXPECT_NE(changed.find(",12345,"), std::string::npos);
}

// A database whose minute rollups were dropped before some time reads the
// rows there, and the hours where they are kept.
TEST_F(RollupsReadTest, WhereMinutesWereDroppedTheRowsStandInForThem) {
    plant.collect(db.string());
    const fs::path rows = plant.rows_only(db);
    Plant::sqlite_exec(db, "DELETE FROM rollup_minutes WHERE bucket < " + std::to_string(t0 + 2 * 3600));
    for (const PlotCase& c : plot_cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(plant.plot(db.string(), c.options), plant.plot(rows.string(), c.options));
    }
}

// What csv --db --every gives, worked out from csv --db's rows: per bucket
// of `width` seconds that holds rows, its start, then per column the least,
// the greatest and the mean of its values (NaN left out).
std::vector<std::vector<std::string>> aggregate(const std::string& rows_csv, std::uint32_t width) {
    const auto lines = csv_lines(rows_csv);
    struct Stat {
        std::size_t n = 0;
        double lo = 0, hi = 0, sum = 0;
    };
    std::map<std::int64_t, std::vector<Stat>> buckets;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::int64_t bucket = std::stoll(lines[i][0]) / width * width;
        auto& stats = buckets[bucket];
        stats.resize(lines[i].size() - 1);
        for (std::size_t c = 1; c < lines[i].size(); ++c) {
            if (lines[i][c].empty() || lines[i][c] == "nan") {
                continue;
            }
            const double v = std::stod(lines[i][c]);
            Stat& s = stats[c - 1];
            s.lo = s.n ? std::min(s.lo, v) : v;
            s.hi = s.n ? std::max(s.hi, v) : v;
            s.sum += v;
            ++s.n;
        }
    }
    std::vector<std::vector<std::string>> out;
    for (const auto& [bucket, stats] : buckets) {
        std::vector<std::string> row{std::to_string(bucket)};
        for (const Stat& s : stats) {
            for (const double v : {s.lo, s.hi, s.sum / static_cast<double>(s.n)}) {
                std::ostringstream text;
                text.precision(17);
                text << v;
                row.push_back(s.n ? text.str() : "");
            }
        }
        out.push_back(row);
    }
    return out;
}

// Compares csv --every's rows to the aggregate: starts and min and max
// exactly, the mean to the rounding of a sum.
void expect_aggregate(const std::string& every_csv, const std::vector<std::vector<std::string>>& want) {
    const auto got = csv_lines(every_csv);
    ASSERT_EQ(got.size(), want.size() + 1);
    EXPECT_EQ(got[0][0], "DATE/TIME");
    EXPECT_EQ(got[0][1], "Count min");
    EXPECT_EQ(got[0][9], "Speed mean [m/s]");
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i + 1].size(), want[i].size()) << i;
        EXPECT_EQ(got[i + 1][0], want[i][0]);
        for (std::size_t k = 1; k < want[i].size(); ++k) {
            SCOPED_TRACE(got[0][k] + " at " + want[i][0]);
            if (want[i][k].empty() || got[i + 1][k].empty()) {
                EXPECT_EQ(got[i + 1][k], want[i][k]);
                continue;
            }
            const double g = std::stod(got[i + 1][k]);
            const double w = std::stod(want[i][k]);
            if (k % 3 == 0) {
                EXPECT_NEAR(g, w, 1e-12 * std::max(1.0, std::fabs(w)));
            } else {
                EXPECT_EQ(g, w);
            }
        }
    }
}

TEST_F(RollupsReadTest, CsvEveryMinuteOrHourIsTheAggregateOfTheRows) {
    plant.collect(db.string());
    const std::vector<std::vector<std::string>> ranges{
        {},
        {"--from", std::to_string(t0 + 3 * 3600 + 1234), "--to", std::to_string(t0 + 5 * 3600 + 59)},
    };
    for (const auto& range : ranges) {
        std::vector<std::string> rows{"csv", "--db", db.string(), "--epoch"};
        rows.insert(rows.end(), range.begin(), range.end());
        const std::string every_row = out(rows);
        for (const std::uint32_t width : {60u, 3600u}) {
            SCOPED_TRACE(std::to_string(width) + (range.empty() ? " s, every row" : " s, a range"));
            std::vector<std::string> every = rows;
            every.insert(every.end(), {"--every", width == 60 ? "1m" : "1h"});
            expect_aggregate(out(every), aggregate(every_row, width));
        }
    }
    // json the same, a bucket an object.
    const std::string json = out({"json", "--db", db.string(), "--every", "1h", "--columns", "Level"});
    EXPECT_EQ(json.substr(0, json.find('\n')),
              "{\"DATE/TIME\":\"2026-12-01T00:00:00Z\",\"Level min\":0.5,\"Level max\":1104.6,"
              "\"Level mean\":" +
                  csv_lines(out({"csv", "--db", db.string(), "--every", "1h", "--columns", "Level"}))[1][3] +
                  "}");
    // --every needs a database, and is 1m or 1h.
    EXPECT_EQ(run_snaplog({"csv", (plant.dir / "a.bin").string(), "--every", "1m"}).status, 64);
    EXPECT_EQ(run_snaplog({"csv", "--db", db.string(), "--every", "5m"}).status, 64);
}

class RollupsReadPgTest : public PgDatabaseTest {
protected:
    Plant plant;
};

// PostgreSQL's rollups give the pages and the rows of SQLite's rows.
TEST_F(RollupsReadPgTest, PlotAndCsvEveryOfRollupsAreTheRowsOnes) {
    const fs::path file = plant.dir / "plant.db";
    plant.collect(target());
    plant.collect(file.string());
    const fs::path rows = plant.rows_only(file);
    for (const PlotCase& c : plot_cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(plant.plot(target(), c.options), plant.plot(rows.string(), c.options));
    }
    const std::string every_row = out({"csv", "--db", target(), "--epoch"});
    for (const std::uint32_t width : {60u, 3600u}) {
        SCOPED_TRACE(width);
        expect_aggregate(out({"csv", "--db", target(), "--epoch", "--every", width == 60 ? "1m" : "1h"}),
                         aggregate(every_row, width));
    }
    // The buckets do come from the rollups.
    sql("UPDATE rollup_hours SET max = 12345 WHERE position = 0 AND bucket = " +
        std::to_string((t0 + 7200) / 3600 * 3600));
    EXPECT_NE(plant.plot(target(), {"--points", "10"}).find(",12345,"), std::string::npos);
}

} // namespace
} // namespace snaplog::test
