// The rollups of a minute and of an hour that snaplog collect keeps with the
// rows, in SQLite and in PostgreSQL (a server of the suite's own): they are
// what tag_values gives per bucket, through batches that share a bucket, a
// clock set back, NaN floats and every kind of column; they stay so through
// a collector killed at random while it stores; --rebuild-rollups makes them
// anew (for a range, or all), the step to version 5 fills them, and
// --keep-minutes and --keep-hours drop them, --keep does not.
#include "logs.h"
#include "pg_fixture.h"
#include "run_snaplog.h"
#include "sqlite_query.h"
#include "view_cases.h"
#include "store/pg_connection.h"
#include "store/pg_target.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

namespace snaplog::test {
namespace {

namespace fs = std::filesystem;

// A query's rows, each its values joined by '|'.
using Rows = std::function<std::vector<std::string>(const std::string&)>;

// From 30 minutes before December 2026 on (7 s past a minute), two records
// in a second every 3 s, the clock set back 200 s after record 2000; the
// view cases' columns (a signed word, a bit, a word scaled by 0.5, a float,
// NaN in every seventh record, and a word with decimals).
constexpr std::uint32_t rollup_base = december_2026 - 1800 + 7;

std::vector<std::vector<std::uint32_t>> rollup_records(std::uint32_t from, std::uint32_t n) {
    std::vector<std::vector<std::uint32_t>> out;
    for (std::uint32_t k = from; k < from + n; ++k) {
        const std::uint32_t t = rollup_base + (k / 2) * 3 - (k >= 2000 ? 200 : 0);
        const float flow = k % 7 == 3 ? std::numeric_limits<float>::quiet_NaN()
                                      : static_cast<float>(k) * 0.25f - 100.0f;
        out.push_back({t, (65536 - k % 1000) & 0xFFFF, (k % 3 == 0) * 8u, 7 + k,
                       float_bits(flow), 12 + k % 500});
    }
    return out;
}

void append_rollup_records(const std::string& log, std::uint32_t from, std::uint32_t n) {
    LogBuilder b;
    for (const auto& r : rollup_records(from, n)) {
        b.record(r);
    }
    b.append_to(log);
}

// The rollups kept, by tag.
std::string kept_sql(std::string_view view) {
    return "SELECT column_set, address, name, bucket, count, min, max, mean, first, first_time, "
           "last, last_time FROM " +
           std::string(view) + " ORDER BY column_set, address, name, bucket";
}

// The same made from tag_values (or `source`, a table of its rows),
// buckets `width` seconds wide: the values that are not NULL, first and
// last in the order (time, log, record).
std::string from_values_sql(int width, const std::string& source = "tag_values") {
    const std::string w = std::to_string(width);
    const auto pick = [&](const char* what, const char* order) {
        return "(SELECT f." + std::string(what) +
               " FROM " + source + " f WHERE f.column_set = g.column_set AND f.address = g.address "
               "AND f.name = g.name AND f.time BETWEEN g.bucket AND g.bucket + " + w +
               " - 1 AND f.value IS NOT NULL ORDER BY f.time " + order + ", f.log " + order +
               ", f.record " + order + " LIMIT 1)";
    };
    return "SELECT g.column_set, g.address, g.name, g.bucket, g.n, g.lo, g.hi, g.mean, " +
           pick("value", "") + ", " + pick("time", "") + ", " + pick("value", "DESC") + ", " +
           pick("time", "DESC") +
           " FROM (SELECT column_set, address, name, time - time % " + w +
           " AS bucket, count(value) AS n, min(value) AS lo, max(value) AS hi, "
           "sum(value) / count(value) AS mean FROM " + source + " GROUP BY column_set, address, "
           "name, time - time % " + w + " HAVING count(value) > 0) g "
           "ORDER BY g.column_set, g.address, g.name, g.bucket";
}

// Checks that both rollups are what tag_values (or `source`) gives.
void expect_rollups_of_the_rows(const Rows& rows, const std::string& when,
                                const std::string& source = "tag_values") {
    for (const auto& [view, width] : {std::pair{"tag_minutes", 60}, std::pair{"tag_hours", 3600}}) {
        const std::vector<std::string> kept = rows(kept_sql(view));
        EXPECT_FALSE(kept.empty()) << view << " " << when;
        EXPECT_EQ(kept, rows(from_values_sql(width, source))) << view << " " << when;
    }
}

std::string iso(std::uint32_t t) {
    const std::time_t tt = t;
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// A collector storing `log` (of `total` records) into `db` with --once,
// killed (SIGKILL) `kills` times at random while it stores: each time once
// its position (`position`: the stored records) has moved, after a pause of
// up to 20 ms (a fast machine stores the whole log in a few hundred), or
// every other time, with `rollups_now`, as soon as that sees it write
// rollups; then one run to the end.
void collect_through_kills(const std::string& log, const std::string& db, std::uint32_t total,
                           int kills, const std::string& spill,
                           const std::function<std::string()>& position,
                           const std::function<bool()>& rollups_now = {}) {
    std::random_device seed_source;
    const unsigned seed = seed_source();
    SCOPED_TRACE("kill seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::vector<std::string> args{"collect", "--once", log, "--db", db, "-q", "--spill", spill};
    int killed = 0;
    for (int k = 0; k < kills; ++k) {
        const std::string before = position();
        if (before == std::to_string(total)) {
            break;
        }
        Background collector(args);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        if (rollups_now && k % 2 == 1) {
            while (!rollups_now() && std::chrono::steady_clock::now() < end) {
            }
        } else {
            while (position() == before && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
        }
        killed += collector.kill(SIGKILL) ? 1 : 0;
    }
    EXPECT_GE(killed, 2) << "the collector was killed while storing fewer than twice";
    const auto last = run_snaplog(args);
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(position(), std::to_string(total));
}

// The kept rollups equal those rebuilt from the rows.
void expect_kept_equal_rebuilt(const Rows& rows, const std::string& db) {
    ASSERT_FALSE(rows(kept_sql("tag_hours")).empty());
    const std::vector<std::string> minutes = rows(kept_sql("tag_minutes"));
    const std::vector<std::string> hours = rows(kept_sql("tag_hours"));
    const auto rebuilt = run_snaplog({"collect", "--rebuild-rollups", "--db", db});
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_EQ(minutes, rows(kept_sql("tag_minutes")));
    EXPECT_EQ(hours, rows(kept_sql("tag_hours")));
}

// Rollups spoilt by hand in every bucket, then rebuilt for the hour of
// `hour` only: that hour's (its minutes and itself) are right again, the
// others still spoilt; then all rebuilt.
void expect_a_range_rebuilt(const Rows& rows, const std::function<void(const std::string&)>& exec,
                            const std::string& db, std::uint32_t hour) {
    exec("UPDATE rollup_minutes SET count = count + 1; UPDATE rollup_hours SET count = count + 1");
    const auto rebuilt = run_snaplog({"collect", "--rebuild-rollups", "--db", db, "--from",
                                      iso(hour + 600), "--to", iso(hour + 700)});
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_NE(rebuilt.out.find("rollups rebuilt from the rows: "), std::string::npos)
        << rebuilt.out;
    const std::string spoilt = "SELECT count(*) FROM rollup_minutes r WHERE count <> (SELECT "
                               "count(value) FROM tag_values v WHERE v.column_set = r.column_set "
                               "AND v.time BETWEEN r.bucket AND r.bucket + 59 AND v.address = "
                               "(SELECT address FROM set_columns c WHERE c.column_set = "
                               "r.column_set AND c.position = r.position))";
    EXPECT_EQ(rows(spoilt + " AND bucket BETWEEN " + std::to_string(hour) + " AND " +
                   std::to_string(hour + 3599)),
              std::vector<std::string>{"0"});
    EXPECT_NE(rows(spoilt + " AND bucket NOT BETWEEN " + std::to_string(hour) + " AND " +
                   std::to_string(hour + 3599)),
              std::vector<std::string>{"0"});
    const auto all = run_snaplog({"collect", "--rebuild-rollups", "--db", db});
    ASSERT_EQ(all.status, 0) << all.err;
    expect_rollups_of_the_rows(rows, "rebuilt");
}

// A log of `n` columns whose tags give nearly all of them a scale or
// decimals, so that the store reads their values back as the view computes
// them: words scaled by 0.25 and offset by 3, words with one decimal, floats
// with two (NaN now and then), and every 23rd an unscaled word, taken from
// the records as they are; every value a multiple of 0.25 once rounded, so
// that sums do not depend on their order. 10 records, 25 s apart from 100 s
// before an hour.
struct WideComputedLog {
    explicit WideComputedLog(std::size_t n) {
        tags = "address,name,unit,scale,offset,decimals\n";
        for (std::size_t i = 0; i < n; ++i) {
            const bool plain = i % 23 == 22;
            const bool floating = !plain && i % 5 == 4;
            addresses.push_back((floating ? "F" + std::to_string(20 + i / 1000)
                                          : "N" + std::to_string(10 + i / 1000)) +
                                ":" + std::to_string(i % 1000));
            tags += addresses.back() + ",T" + std::to_string(i) + ",," +
                    (plain      ? "1,0,"
                     : floating ? "1,0,2"
                     : i % 2    ? "0.25,3,"
                                : "1,0,1") +
                    "\n";
        }
    }
    std::vector<std::vector<std::uint32_t>> records(std::uint32_t from, std::uint32_t count) const {
        std::vector<std::vector<std::uint32_t>> out;
        for (std::uint32_t k = from; k < from + count; ++k) {
            std::vector<std::uint32_t> r{december_2026 - 100 + k * 25};
            for (std::uint32_t i = 0; i < addresses.size(); ++i) {
                if (addresses[i][0] == 'F') {
                    r.push_back(k % 4 == 1 && i % 3 == 0
                                    ? float_bits(std::numeric_limits<float>::quiet_NaN())
                                    : float_bits(static_cast<float>(i) * 0.25f +
                                                 static_cast<float>(k) * 1.25f - 49.996f));
                } else {
                    r.push_back((i * 31 + k * 977) & 0xFFFF);
                }
            }
            out.push_back(r);
        }
        return out;
    }
    // The log of records 0..4 in `path`, then 5..9 appended by `more`.
    void write(const std::string& path) const {
        support::write_file(path, support::log_image(addresses, records(0, 5), december_2026 - 200));
    }
    void more(const std::string& path) const {
        LogBuilder b;
        for (const auto& r : records(5, 5)) {
            b.record(r);
        }
        b.append_to(path);
    }

    std::vector<std::string> addresses;
    std::string tags;
};

// An index of a table `wide_values` of tag_values' rows (column_set,
// address, name, time, log, record, value), so that the rollups made from
// it (from_values_sql) read a few rows per bucket.
constexpr const char* wide_values_index =
    "CREATE INDEX wide_values_tag ON wide_values (column_set, address, name, time)";

// A wide log of computed columns collected in two batches into `db`: its
// rollups are the aggregates of its values, which `make_values` puts in
// wide_values, equal to those rebuilt, and the set reads back as the log
// with its tags.
void expect_wide_computed_rollups(const Rows& rows, const std::function<void()>& make_values,
                                  const std::string& db, std::size_t columns,
                                  const std::string& parts, const TempDir& dir) {
    const WideComputedLog wide(columns);
    const std::string log = dir.file("wide.BIN");
    const std::string tags = dir.file("wide.tags");
    support::write_file(tags, wide.tags);
    wide.write(log);
    const std::vector<std::string> args{"collect", "--once", log, "--db", db, "--tags", tags, "-q"};
    auto r = run_snaplog(args);
    ASSERT_EQ(r.status, 0) << r.err;
    wide.more(log);
    r = run_snaplog(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rows("SELECT rows_table FROM column_sets"), std::vector<std::string>{parts});
    const auto from_log = run_snaplog({"csv", "--tags", tags, log});
    const auto from_db = run_snaplog({"csv", "--db", db});
    ASSERT_EQ(from_db.status, 0) << from_db.err;
    EXPECT_TRUE(from_db.out == from_log.out) << "the wide set reads otherwise than its log";
    EXPECT_EQ(rows("SELECT count(*) FROM tag_minutes WHERE address = '" +
                   wide.addresses.back() + "'"),
              std::vector<std::string>{"5"});
    expect_kept_equal_rebuilt(rows, db);
    make_values();
    expect_rollups_of_the_rows(rows, "collected", "wide_values");
}

class RollupsTest : public ::testing::Test {
protected:
    std::vector<std::string> rows(const std::string& sql) { return query(db, sql); }
    void exec(const std::string& sql) {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.string().c_str(), &h), SQLITE_OK);
        char* why = nullptr;
        const int done = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &why);
        const std::string message = why ? why : "";
        sqlite3_free(why);
        sqlite3_close(h);
        ASSERT_EQ(done, SQLITE_OK) << sql << ": " << message;
    }
    RunResult collect(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"collect", "--once", log, "--db", db.string(), "--tags",
                                      tags};
        args.insert(args.end(), more.begin(), more.end());
        return run_snaplog(args);
    }
    void SetUp() override { support::write_file(tags, view_case_tags()); }

    TempDir dir;
    fs::path db = dir / "plant.db";
    std::string log = (dir / "a.BIN").string();
    std::string tags = (dir / "plant.tags").string();
    Rows rows_of = [this](const std::string& sql) { return rows(sql); };
};

TEST_F(RollupsTest, AreTheBucketsOfTagValuesThroughBatchesAndAreRebuiltForARangeOrAll) {
    // Three runs, each a batch that goes on in the buckets of the one before.
    support::write_file(log, support::log_image(view_case_addresses(), rollup_records(0, 1501),
                                                rollup_base - 3600));
    ASSERT_EQ(collect().status, 0);
    append_rollup_records(log, 1501, 600);
    ASSERT_EQ(collect().status, 0);
    append_rollup_records(log, 2101, 499);
    const auto last = collect();
    ASSERT_EQ(last.status, 0) << last.err;
    expect_rollups_of_the_rows(rows_of, "collected");
    // What the rows say, in a few buckets: Flow's NaN not counted, the hour
    // of the clock set back holding both passes.
    EXPECT_EQ(rows("SELECT count, first, first_time FROM tag_minutes WHERE name = 'Flow' AND "
                   "bucket = " + std::to_string(december_2026 - 1800)),
              std::vector<std::string>{"31|-100.0|" + std::to_string(rollup_base)});
    EXPECT_EQ(rows("SELECT ts FROM tag_hours WHERE name = 'Speed' ORDER BY bucket LIMIT 1"),
              std::vector<std::string>{"2026-11-30T23:00:00Z"});
    expect_a_range_rebuilt(rows_of, [this](const std::string& s) { exec(s); }, db.string(),
                           december_2026);
}

TEST_F(RollupsTest, TheStepToVersionFiveFillsThemFromTheRows) {
    support::write_file(log, support::log_image(view_case_addresses(), rollup_records(0, 3000),
                                                rollup_base - 3600));
    ASSERT_EQ(collect().status, 0);
    exec("DROP VIEW tag_minutes; DROP VIEW tag_hours; DROP TABLE rollup_minutes; "
         "DROP TABLE rollup_hours; UPDATE collect_schema SET version = 4");
    append_rollup_records(log, 3000, 10);
    const auto r = collect();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rows("SELECT version FROM collect_schema"), std::vector<std::string>{"5"});
    expect_rollups_of_the_rows(rows_of, "migrated");
}

// Records enough for a few batches of the collector's.
constexpr std::uint32_t killed_records = 400000;

TEST_F(RollupsTest, KeptEqualRebuiltAfterACollectorKilledAtRandomWhileItStores) {
    support::write_file(log, support::log_image(view_case_addresses(),
                                                rollup_records(0, killed_records),
                                                rollup_base - 3600));
    collect_through_kills(log, db.string(), killed_records, 8, (dir / "spill").string(), [&] {
        return one_when_there(db, "SELECT coalesce(sum(next_record), 0) FROM logs");
    });
    expect_kept_equal_rebuilt(rows_of, db.string());
}

// 4,100 columns, in three tables, nearly all computed: more than one
// SELECT may hold.
TEST_F(RollupsTest, OfAWideSetOfComputedColumnsAreTheBucketsOfTagValues) {
    expect_wide_computed_rollups(
        rows_of,
        [this] {
            exec("CREATE TABLE wide_values AS SELECT column_set, address, name, time, log, "
                 "record, value FROM tag_values");
            exec(wide_values_index);
        },
        db.string(), 4100, "rows_1 rows_1_2 rows_1_3", dir);
}

TEST_F(RollupsTest, KeepMinutesAndKeepHoursDropTheirOwnAndKeepDropsNone) {
    // Records of a week ago over two hours.
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    const std::uint32_t start = now - 7 * 86400;
    std::vector<std::vector<std::uint32_t>> records;
    for (std::uint32_t k = 0; k < 240; ++k) {
        records.push_back({start + k * 30, k, 0, k, float_bits(1.5f), k});
    }
    support::write_file(log, support::log_image(view_case_addresses(), records, start - 60));
    ASSERT_EQ(collect().status, 0);
    const auto count = [&](const char* table) { return rows(std::string("SELECT count(*) FROM ") + table)[0]; };
    const std::string minutes = count("rollup_minutes");
    const std::string hours = count("rollup_hours");
    EXPECT_NE(minutes, "0");
    auto r = collect({"--keep", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(": 240 rows older than 1 days dropped"), std::string::npos) << r.err;
    EXPECT_EQ(count("rollup_minutes"), minutes);
    EXPECT_EQ(count("rollup_hours"), hours);
    r = collect({"--keep-minutes", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(": " + minutes + " minute rollups older than 3 days dropped"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(count("rollup_minutes"), "0");
    EXPECT_EQ(count("rollup_hours"), hours);
    r = collect({"--keep-hours", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("hour rollups"), std::string::npos) << r.err;
    EXPECT_EQ(count("rollup_hours"), hours);
    r = collect({"--keep-hours", "6.8"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(": " + hours + " hour rollups older than 6.8 days dropped"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(count("rollup_hours"), "0");
}

#if !defined(_WIN32)
class RollupsPgTest : public PgDatabaseTest {
protected:
    std::vector<std::string> rows(const std::string& q) const {
        std::vector<std::string> out;
        std::istringstream in(sql(q));
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }
    Rows rows_of = [this](const std::string& q) { return rows(q); };
};

TEST_F(RollupsPgTest, AreTheBucketsOfTagValuesThroughBatchesAndAreRebuiltForARangeOrAll) {
    TempDir dir;
    const std::string log = dir.file("a.BIN");
    const std::string tags = dir.file("plant.tags");
    support::write_file(tags, view_case_tags());
    support::write_file(log, support::log_image(view_case_addresses(), rollup_records(0, 1501),
                                                rollup_base - 3600));
    const auto collect = [&] {
        return run_snaplog({"collect", "--once", log, "--db", target(), "--tags", tags, "-q"});
    };
    ASSERT_EQ(collect().status, 0);
    append_rollup_records(log, 1501, 1099);
    const auto last = collect();
    ASSERT_EQ(last.status, 0) << last.err;
    expect_rollups_of_the_rows(rows_of, "collected");
    EXPECT_EQ(rows("SELECT count, first, first_time FROM tag_minutes WHERE name = 'Flow' AND "
                   "bucket = " + std::to_string(december_2026 - 1800)),
              std::vector<std::string>{"31|-100|" + std::to_string(rollup_base)});
    EXPECT_EQ(rows("SELECT ts = to_timestamp(bucket) FROM tag_hours LIMIT 1"),
              std::vector<std::string>{"t"});
    expect_a_range_rebuilt(rows_of, [this](const std::string& s) { sql(s); }, target(),
                           december_2026);
}

TEST_F(RollupsPgTest, KeptEqualRebuiltAfterACollectorKilledAtRandomWhileItStores) {
    TempDir dir;
    const std::string log = dir.file("a.BIN");
    support::write_file(log, support::log_image(view_case_addresses(),
                                                rollup_records(0, killed_records),
                                                rollup_base - 3600));
    // A connection of the test's own, to see at once what the collector does.
    cli::PgConnection watch(cli::connection_parameters(target()), "watch");
    const auto position = [&] {
        try {
            return std::string(
                watch.exec("SELECT coalesce(sum(next_record), 0) FROM logs").text(0, 0));
        } catch (const cli::StoreError&) {
            return std::string(); // not made yet
        }
    };
    const auto rollups_now = [&] {
        return watch.exec("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND "
                          "application_name = 'snaplog collect' AND query LIKE '%rollup_%'")
                   .text(0, 0) != "0";
    };
    collect_through_kills(log, target(), killed_records, 8, dir.file("spill"), position,
                          rollups_now);
    expect_kept_equal_rebuilt(rows_of, target());
}

// 2,000 columns, in three tables, nearly all computed: more than
// PostgreSQL's 1,664 entries of a SELECT.
TEST_F(RollupsPgTest, OfAWideSetOfComputedColumnsAreTheBucketsOfTagValues) {
    TempDir dir;
    // The values of the set's views (tag_values' values, as their own test
    // shows), a part at a time: a table made from tag_values of 2,000
    // SELECTs takes PostgreSQL's planner more memory than a test may.
    const auto make_values = [this] {
        sql("CREATE TABLE wide_values (column_set BIGINT, address TEXT, name TEXT, time BIGINT, "
            "log BIGINT, record BIGINT, value DOUBLE PRECISION)");
        int position = 0;
        for (const std::string view : {"set_1_values", "set_1_2_values", "set_1_3_values"}) {
            std::istringstream names(
                sql("SELECT quote_ident(column_name) FROM information_schema.columns WHERE "
                    "table_name = '" + view + "' AND ordinal_position > 5 ORDER BY "
                    "ordinal_position"));
            std::string positions, values;
            for (std::string name; std::getline(names, name);) {
                positions += (positions.empty() ? "" : ", ") + std::to_string(position++);
                values += (values.empty() ? "" : ", ") + ("CAST(v." + name + " AS DOUBLE PRECISION)");
            }
            sql("INSERT INTO wide_values SELECT 1, c.address, c.name, v.time, v.log, v.record, "
                "u.value FROM " + view + " v CROSS JOIN LATERAL unnest(ARRAY[" + positions +
                "], ARRAY[" + values + "]) AS u(position, value) JOIN set_columns c ON "
                "c.column_set = 1 AND c.position = u.position");
        }
        EXPECT_EQ(position, 2000);
        sql(wide_values_index);
    };
    expect_wide_computed_rollups(rows_of, make_values, target(), 2000, "rows_1 rows_1_2 rows_1_3",
                                 dir);
}
#endif

} // namespace
} // namespace snaplog::test
