// snaplog collect: every whole record of every log once, whatever the paths,
// copies, moves, cuts and rewrites; a replaced log's gap recorded; the
// database's faults waited out; and the rows read back across column sets.
#include "logs.h"
#include "spill_probe.h"
#include "run_snaplog.h"
#include "sqlite_query.h"
#include "view_cases.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <csignal>
#include <filesystem>
#include <thread>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace snaplog::test {
namespace {

namespace fs = std::filesystem;

// `n` records of `columns` word columns from record `first` on: the time
// (one second per three records from `t0`), then k + first * 10 + column.
std::vector<std::vector<uint32_t>> records(std::size_t n, std::size_t columns, uint32_t t0,
                                           uint32_t first = 0, uint32_t salt = 0) {
    std::vector<std::vector<uint32_t>> out;
    for (uint32_t k = first; k < first + n; ++k) {
        std::vector<uint32_t> r{t0 + k / 3};
        for (uint32_t c = 0; c < columns; ++c) {
            r.push_back((k * 10 + c + salt) & 0xFFFF);
        }
        out.push_back(r);
    }
    return out;
}

void write_log(const fs::path& path, const std::vector<std::string>& columns,
               const std::vector<std::vector<uint32_t>>& rows, uint32_t ctime) {
    support::write_file(path, support::log_image(columns, rows, ctime));
}

void append_records(const fs::path& path, const std::vector<std::vector<uint32_t>>& rows) {
    LogBuilder b;
    for (const auto& r : rows) {
        b.record(r);
    }
    b.append_to(path);
}

constexpr uint32_t t0 = 1766556000; // 2025-12-24T06:00:00Z

class CollectTest : public ::testing::Test {
protected:
    RunResult collect(const std::vector<std::string>& sources,
                      const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"collect", "--once"};
        args.insert(args.end(), sources.begin(), sources.end());
        args.insert(args.end(), {"--db", db.string()});
        args.insert(args.end(), more.begin(), more.end());
        return run_snaplog(args);
    }
    std::vector<std::string> rows(const std::string& sql) { return query(db, sql); }
    std::string one(const std::string& sql) {
        const auto r = rows(sql);
        return r.size() == 1 ? r[0] : "(" + std::to_string(r.size()) + " rows)";
    }

    TempDir dir;
    fs::path db = dir / "plant.db";
    std::vector<std::string> two = {"N7:0", "N7:1"};
};

TEST_F(CollectTest, ArchivesTwiceAndThroughSeveralPathsLandOnce) {
    fs::create_directories(dir / "live");
    fs::create_directories(dir / "archive");
    write_log(dir / "live" / "SNAPREC.BIN", two, records(7, 2, t0), t0);
    fs::copy_file(dir / "live" / "SNAPREC.BIN", dir / "archive" / "copy of monday.bin");
    fs::create_directories(dir / "live" / "sub");
    const std::vector<std::string> sources = {
        (dir / "live" / "SNAPREC.BIN").string(), (dir / "live" / "sub" / ".." / "SNAPREC.BIN").string(),
        (dir / "archive").string(), (dir / "archive" / "*.bin").string()};
    RunResult r = collect(sources);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(": 7 new records from 1 log (1 new)"), std::string::npos) << r.out;
    r = collect(sources);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(": 0 new records"), std::string::npos) << r.out;
    EXPECT_EQ(one("SELECT count(*) FROM logs"), "1");
    EXPECT_EQ(one("SELECT count(*), count(DISTINCT record), min(record), max(record) FROM rows_1"),
              "7|7|0|6");
    EXPECT_EQ(one("SELECT next_record FROM logs"), "7");
    EXPECT_EQ(rows("SELECT record, in_second, c0, c1 FROM rows_1 WHERE record >= 2 AND record <= 4"),
              (std::vector<std::string>{"2|2|20|21", "3|0|30|31", "4|1|40|41"}));
}

TEST_F(CollectTest, MovedLogGoesOnFromItsStoredPosition) {
    write_log(dir / "a.bin", two, records(5, 2, t0), t0);
    ASSERT_EQ(collect({(dir / "a.bin").string()}).status, 0);
    fs::create_directories(dir / "elsewhere");
    fs::rename(dir / "a.bin", dir / "elsewhere" / "renamed.log");
    append_records(dir / "elsewhere" / "renamed.log", records(3, 2, t0, 5));
    const RunResult r = collect({(dir / "elsewhere").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("5 records stored, going on from record 5"), std::string::npos) << r.err;
    EXPECT_EQ(one("SELECT count(*), count(DISTINCT record), max(record) FROM rows_1"), "8|8|7");
    EXPECT_EQ(one("SELECT c0 FROM rows_1 WHERE record = 7"), "70");
}

TEST_F(CollectTest, PartialRecordWaitsUntilItIsWhole) {
    const auto all = records(6, 2, t0);
    write_log(dir / "a.bin", two, {all.begin(), all.begin() + 5}, t0);
    LogBuilder last;
    last.record(all[5]);
    const std::string tail = last.bytes();
    {
        LogBuilder half;
        half.text(tail.substr(0, 7));
        half.append_to(dir / "a.bin");
    }
    ASSERT_EQ(collect({(dir / "a.bin").string()}).status, 0);
    EXPECT_EQ(one("SELECT count(*) FROM rows_1"), "5");
    LogBuilder rest;
    rest.text(tail.substr(7));
    rest.append_to(dir / "a.bin");
    ASSERT_EQ(collect({(dir / "a.bin").string()}).status, 0);
    EXPECT_EQ(one("SELECT count(*), max(record) FROM rows_1"), "6|5");
    EXPECT_EQ(one("SELECT c0, c1 FROM rows_1 WHERE record = 5"), "50|51");
}

TEST_F(CollectTest, CutOrRewrittenLogIsNeverMixedWithTheStoredRows) {
    const fs::path log = dir / "a.bin";
    write_log(log, two, records(10, 2, t0), t0);
    ASSERT_EQ(collect({log.string()}).status, 0);

    // Cut to its first 4 records: a copy of what is stored, nothing to add.
    write_log(log, two, records(4, 2, t0), t0);
    RunResult r = collect({log.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("its 4 records are stored already"), std::string::npos) << r.err;
    EXPECT_EQ(one("SELECT count(*) FROM rows_1"), "10");

    // Then written on with other records (as a log restored from a backup
    // and logged to): a log of its own from where the two part, its first
    // four records stored once.
    auto other = records(4, 2, t0);
    const auto more = records(8, 2, t0, 4, 7);
    other.insert(other.end(), more.begin(), more.end());
    write_log(log, two, other, t0);
    r = collect({log.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("its record 9 differs from the one stored"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the two part at record 4"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("its records 0 to 3 are those stored for the log, record 4 on differ; "
                         "collecting it from record 4"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(rows("SELECT id, generation, next_record FROM logs ORDER BY id"),
              (std::vector<std::string>{"1|0|10", "2|1|12"}));
    EXPECT_EQ(rows("SELECT log, count(*), min(record) FROM rows_1 GROUP BY log"),
              (std::vector<std::string>{"1|10|0", "2|8|4"}));
    EXPECT_EQ(rows("SELECT record, in_second FROM rows_1 WHERE log = 2 AND record < 6"),
              (std::vector<std::string>{"4|1", "5|2"}));
    EXPECT_EQ(one("SELECT count(DISTINCT record) FROM tag_values WHERE record < 4"), "4");
    EXPECT_EQ(one("SELECT count(*) FROM tag_values WHERE record < 4"), "8");
    EXPECT_EQ(one("SELECT c0 FROM rows_1 WHERE log = 1 AND record = 9"), "90");
    EXPECT_EQ(one("SELECT c0 FROM rows_1 WHERE log = 2 AND record = 9"), "97");
}

TEST_F(CollectTest, ReplacedLogGetsAColumnSetOfItsOwnAndReadsBackAcrossBoth) {
    const fs::path log = dir / "SNAPREC.BIN";
    write_log(log, two, records(3, 2, t0), t0);
    support::write_file(dir / "SNAPREC.tags.csv",
                        "address,name,unit,scale,offset\nN7:0,Oven temperature,degC,0.5,0\n");
    ASSERT_EQ(collect({log.string()}).status, 0);
    // The module's replacement: a new address list, a new file under the name.
    write_log(log, {"N7:0", "F8:0"}, {{t0 + 100, 8, support::float_bits(1.5f)}}, t0 + 90);
    support::write_file(dir / "SNAPREC.tags.csv",
                        "address,name,unit,scale,offset\nN7:0,Oven temperature,degC,0.5,0\n"
                        "F8:0,Flow,l/s,1,0\n");
    const RunResult r = collect({log.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rows("SELECT id, column_set FROM logs ORDER BY id"),
              (std::vector<std::string>{"1|1", "2|2"}));
    EXPECT_EQ(rows("SELECT column_set, position, address, name, unit FROM set_columns"),
              (std::vector<std::string>{"1|0|N7:0|Oven temperature|degC", "1|1|N7:1|N7:1|",
                                        "2|0|N7:0|Oven temperature|degC", "2|1|F8:0|Flow|l/s"}));
    // The documented query: one tag by name over a time range, every log.
    EXPECT_EQ(rows("SELECT time_utc, log, value FROM tag_values WHERE name = 'Oven temperature' "
                   "AND time >= unixepoch('2025-12-24 06:00:00') "
                   "AND time < unixepoch('2025-12-24 07:00:00') ORDER BY time, log, record"),
              (std::vector<std::string>{"2025-12-24T06:00:00Z|1|0.0", "2025-12-24T06:00:00Z|1|5.0",
                                        "2025-12-24T06:00:00Z|1|10.0",
                                        "2025-12-24T06:01:40Z|2|4.0"}));
    EXPECT_EQ(rows("SELECT record, \"Oven temperature\", Flow FROM set_2_values"),
              (std::vector<std::string>{"0|4.0|1.5"}));

    RunResult csv = run_snaplog({"csv", "--db", db.string(), "--epoch"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, "DATE/TIME,Oven temperature [degC],N7:1,Flow [l/s]\r\n"
                       "1766556000,0,1,\r\n1766556000,5,11,\r\n1766556000,10,21,\r\n"
                       "1766556100,4,,1.5\r\n");
    csv = run_snaplog({"csv", "--db", db.string(), "--epoch", "--from", "1766556050",
                       "--columns", "flow"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, "DATE/TIME,Flow [l/s]\r\n1766556100,1.5\r\n");
    const RunResult plot = run_snaplog({"plot", "--db", db.string(), "-o", (dir / "t.html").string()});
    ASSERT_EQ(plot.status, 0) << plot.err;
    const std::string page = support::read_file(dir / "t.html");
    EXPECT_NE(page.find("\"records\":4,"), std::string::npos);
    EXPECT_NE(page.find("\"v\":[[0,5,10,4],[1,11,21,null],[null,null,null,1.5]]"), std::string::npos)
        << page.substr(page.find("\"series\""), 300);
    const RunResult json = run_snaplog({"json", "--db", db.string(), "--to", "1766556000",
                                        "--columns", "N7:1"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.substr(0, json.out.find('\n')),
              "{\"DATE/TIME\":\"2025-12-24T06:00:00Z\",\"N7:1\":1}");
}

// The views as a data tool reads them: pandas gets an integer for an
// unscaled word and a bit, a float for a scaled word, a float and a word
// with decimals, and ts (the UTC time text) as a UTC datetime; one tag's
// values of tag_values are its column's, keyed by (log, record) through a
// clock set back.
TEST_F(CollectTest, ViewsGivePandasTheTypesThatSayWhatTheValueIs) {
    write_view_case_log((dir / "a.BIN").string());
    support::write_file((dir / "plant.tags").string(), view_case_tags());
    ASSERT_EQ(collect({(dir / "a.BIN").string()}, {"--tags", (dir / "plant.tags").string()}).status,
              0);
    EXPECT_EQ(one("SELECT ts || '|' || time_utc || '|' || Count || '|' || \"Door closed\" || '|' "
                  "|| Speed || '|' || Flow || '|' || Level FROM set_1_values WHERE record = 41"),
              "2026-11-30T23:59:30Z|2026-11-30T23:59:30Z|-41|1|24.0|41.25|53.0");
    // Every row's: an integral Speed or Level is a real all the same.
    EXPECT_EQ(rows("SELECT DISTINCT typeof(Count) || ' ' || typeof(\"Door closed\") || ' ' || "
                   "typeof(Speed) || ' ' || typeof(Flow) || ' ' || typeof(Level) FROM set_1_values"),
              std::vector<std::string>{"integer integer real real real"});
    EXPECT_EQ(one("SELECT count(*) || ' ' || count(DISTINCT ts || log || '.' || record) || ' ' || "
                  "count(DISTINCT ts) FROM tag_values WHERE name = 'Speed'"),
              "60 60 30");
    EXPECT_EQ(rows("SELECT name, value FROM tag_values WHERE record = 41 ORDER BY name"),
              (std::vector<std::string>{"Count|-41.0", "Door closed|1.0", "Flow|41.25",
                                        "Level|53.0", "Speed|24.0"}));

    const std::string script =
        "import sqlite3, sys\n"
        "try:\n"
        "    import pandas\n"
        "except ImportError:\n"
        "    sys.exit(77)\n"
        "db = sqlite3.connect(sys.argv[1])\n"
        "for q in ('SELECT * FROM set_1_values', 'SELECT * FROM tag_values'):\n"
        "    f = pandas.read_sql(q, db, parse_dates=['ts'])\n"
        "    print(', '.join(f'{c}:{t}' for c, t in f.dtypes.items()))\n";
    // pandas (the Linux build's; a Windows test has no Python to ask).
#ifndef _WIN32
    const auto py = support::run_program("/usr/bin/python3", {"-c", script, db.string()});
    if (py.status == 77) {
        ADD_FAILURE() << "pandas is missing: ./run setup installs python3-pandas";
    } else {
        ASSERT_EQ(py.status, 0) << py.err;
        EXPECT_EQ(py.out,
                  "log:int64, record:int64, time:int64, ts:datetime64[ns, UTC], time_utc:object, "
                  "Count:int64, Door closed:int64, Speed:float64, Flow:float64, Level:float64\n"
                  "log:int64, record:int64, time:int64, ts:datetime64[ns, UTC], time_utc:object, "
                  "column_set:int64, address:object, name:object, unit:object, value:float64\n");
    }
#else
    (void)script;
#endif

    // A database of version 3 (views without ts) gets the views anew when a
    // collector opens it; a reader reads its rows as they are.
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.string().c_str(), &h), SQLITE_OK);
        const int done = sqlite3_exec(
            h,
            "UPDATE collect_schema SET version = 3; DROP VIEW set_1_values; DROP VIEW tag_values; "
            "CREATE VIEW set_1_values AS SELECT 1 AS x; CREATE VIEW tag_values AS SELECT 1 AS x",
            nullptr, nullptr, nullptr);
        sqlite3_close(h);
        ASSERT_EQ(done, SQLITE_OK);
    }
    const auto csv = run_snaplog({"csv", "--db", db.string()});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(one("SELECT version FROM collect_schema"), "3");
    ASSERT_EQ(collect({(dir / "a.BIN").string()}, {"--tags", (dir / "plant.tags").string()}).status,
              0);
    EXPECT_EQ(one("SELECT version FROM collect_schema"), "5");
    EXPECT_EQ(one("SELECT ts || ' ' || Speed FROM set_1_values WHERE record = 41"),
              "2026-11-30T23:59:30Z 24.0");
    EXPECT_EQ(one("SELECT count(*) FROM tag_values WHERE name = 'Speed'"), "60");
}

TEST_F(CollectTest, PlotOfTwoLogsSpreadsEachLogsRecordsAcrossItsOwnSeconds) {
    // Two logs of two records a second over the same two seconds: each
    // log's second holds 2 records (at +1/4 and +3/4), not the 4 of both.
    write_log(dir / "a.bin", two, {{t0, 1, 0}, {t0, 2, 0}, {t0 + 1, 3, 0}, {t0 + 1, 4, 0}}, t0);
    write_log(dir / "b.bin", two, {{t0, 5, 0}, {t0, 6, 0}, {t0 + 1, 7, 0}, {t0 + 1, 8, 0}}, t0 + 1);
    ASSERT_EQ(collect({(dir / "a.bin").string(), (dir / "b.bin").string()}).status, 0);
    const RunResult plot =
        run_snaplog({"plot", "--db", db.string(), "-o", (dir / "t.html").string()});
    ASSERT_EQ(plot.status, 0) << plot.err;
    const std::string page = support::read_file(dir / "t.html");
    const std::string a = std::to_string(t0);
    const std::string b = std::to_string(t0 + 1);
    const std::string want = "\"x\":[" + a + ".25," + a + ".25," + a + ".75," + a + ".75," + b +
                             ".25," + b + ".25," + b + ".75," + b + ".75],\"t\":[" + a + "," + a +
                             "," + a + "," + a + "," + b + "," + b + "," + b + "," + b +
                             "],\"r\":[0,0,1,1,2,2,3,3],\"k\":[0,0,1,1,0,0,1,1],"
                             "\"of\":[2,2,2,2,2,2,2,2],\"v\":[[1,5,2,6,3,7,4,8],";
    const auto at = page.find("\"x\":");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(page.substr(at, want.size()), want);
}

// tag_values is one SELECT per column: more than SQLite takes in one
// compound (500) go in groups.
TEST_F(CollectTest, ALongViewOfMoreColumnsThanOneCompoundTakesHoldsThemAll) {
    std::vector<std::string> many;
    for (int i = 0; i < 600; ++i) {
        many.push_back("N" + std::to_string(10 + i / 200) + ":" + std::to_string(i % 200));
    }
    write_log(dir / "wide.bin", many, records(2, many.size(), t0), t0);
    ASSERT_EQ(collect({(dir / "wide.bin").string()}).status, 0);
    EXPECT_EQ(one("SELECT count(*) || ' ' || count(DISTINCT name) FROM tag_values"), "1200 600");
    EXPECT_EQ(rows("SELECT record, value FROM tag_values WHERE name = 'N12:199' ORDER BY record"),
              (std::vector<std::string>{"0|599.0", "1|609.0"}));
}

TEST_F(CollectTest, WhatIsNoLogIsNamedAndSkipped) {
    write_log(dir / "a.bin", two, records(2, 2, t0), t0);
    support::write_file(dir / "notes.txt", "not a log at all");
    RunResult r = collect({(dir / "notes.txt").string(), (dir / "a.bin").string(),
                           (dir / "missing.bin").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("notes.txt: skipped: not a snaprec log"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("missing.bin: skipped"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("waiting for it"), std::string::npos) << r.err; // --once waits for nothing
    EXPECT_EQ(one("SELECT count(*) FROM rows_1"), "2");
    r = collect({(dir / "notes.txt").string()});
    EXPECT_EQ(r.status, 2) << r.err;
}

// A log wider than a table may be (SQLite's 2,000 columns) is stored in
// parts of one table each, and read back as the log itself reads, every
// column in its place; a narrow log beside it keeps one table.
TEST_F(CollectTest, ALogWiderThanATableIsStoredInPartsAndReadsAsTheLog) {
    std::vector<std::string> wide;
    for (int i = 0; i < 4100; ++i) {
        // Floats here and there, the last column one of them.
        wide.push_back(i % 7 == 6 || i == 4099 ? "F" + std::to_string(20 + i / 1000) + ":" +
                                                     std::to_string(i % 1000)
                                               : "N" + std::to_string(10 + i / 1000) + ":" +
                                                     std::to_string(i % 1000));
    }
    write_log(dir / "wide.bin", wide, records(7, wide.size(), t0), t0);
    write_log(dir / "a.bin", two, records(5, 2, t0), t0 + 1);
    RunResult r = collect({(dir / "a.bin").string(), (dir / "wide.bin").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rows("SELECT id || ':' || rows_table || ':' || columns FROM column_sets ORDER BY id"),
              (std::vector<std::string>{"1:rows_1:2", "2:rows_2 rows_2_2 rows_2_3:4100"}));
    // 1,367 columns a part, each in its own; the parts hold the same records.
    const auto columns_of = [&](const std::string& table) {
        return one("SELECT count(*) || ' ' || min(CAST(substr(name, 2) AS INTEGER)) || ' ' || "
                   "max(CAST(substr(name, 2) AS INTEGER)) FROM pragma_table_info('" + table +
                   "') WHERE name GLOB 'c[0-9]*'");
    };
    EXPECT_EQ(columns_of("rows_2"), "1367 0 1366");
    EXPECT_EQ(columns_of("rows_2_2"), "1367 1367 2733");
    EXPECT_EQ(columns_of("rows_2_3"), "1366 2734 4099");
    EXPECT_EQ(one("SELECT group_concat(n) FROM (SELECT count(*) AS n FROM rows_2 UNION ALL "
                  "SELECT count(*) FROM rows_2_2 UNION ALL SELECT count(*) FROM rows_2_3)"),
              "7,7,7");
    // The whole set, alone in a database of its own, reads as the log.
    const fs::path alone = dir / "alone.db";
    r = run_snaplog({"collect", "--once", (dir / "wide.bin").string(), "--db", alone.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* format : {"csv", "json"}) {
        SCOPED_TRACE(format);
        const RunResult from_log = run_snaplog({format, (dir / "wide.bin").string()});
        const RunResult from_db = run_snaplog({format, "--db", alone.string()});
        ASSERT_EQ(from_db.status, 0) << from_db.err;
        EXPECT_TRUE(from_db.out == from_log.out) << "the wide set reads otherwise than its log";
    }
    // The views: every value in tag_values, and one wide view per part.
    EXPECT_EQ(one("SELECT count(*) || ' ' || count(DISTINCT address) FROM tag_values "
                  "WHERE column_set = 2"),
              "28700 4100");
    EXPECT_EQ(rows("SELECT record, value FROM tag_values WHERE address = 'N13:732' "
                   "ORDER BY record LIMIT 2"),
              (std::vector<std::string>{"0|3732.0", "1|3742.0"}));
    EXPECT_EQ(one("SELECT \"N12:733\" || ' ' || \"N13:732\" FROM set_2_2_values JOIN "
                  "set_2_3_values USING (log, record) WHERE record = 2"),
              "2753 3752");
    EXPECT_EQ(one("SELECT count(*) FROM pragma_table_info('set_2_values')"), "1372");
    EXPECT_EQ(one("SELECT count(*) FROM sqlite_schema WHERE name = 'set_2_4_values'"), "0");
}

TEST_F(CollectTest, RefusesADatabaseItDidNotMakeOrDoesNotKnow) {
    write_log(dir / "a.bin", two, records(2, 2, t0), t0);
    const fs::path other = dir / "export.db";
    ASSERT_EQ(run_snaplog({"sqlite", (dir / "a.bin").string(), other.string()}).status, 0);
    RunResult r = run_snaplog({"collect", "--once", (dir / "a.bin").string(), "--db", other.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("holds tables that snaplog collect did not make"), std::string::npos)
        << r.err;

    ASSERT_EQ(collect({(dir / "a.bin").string()}).status, 0);
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.string().c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "UPDATE collect_schema SET version = 99", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
    r = collect({(dir / "a.bin").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("its collect schema is version 99, this snaplog knows 5; nothing was "
                         "changed"),
              std::string::npos)
        << r.err;
    r = run_snaplog({"csv", "--db", other.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not a database that snaplog collect made"), std::string::npos) << r.err;
}

TEST_F(CollectTest, KeepDropsOlderRowsAndNeverCollectsThemAgain) {
    const auto now = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
    write_log(dir / "a.bin", two,
              {{now - 10 * 86400, 1, 2}, {now - 9 * 86400, 3, 4}, {now - 3600, 5, 6}}, now - 11 * 86400);
    ASSERT_EQ(collect({(dir / "a.bin").string()}).status, 0);
    ASSERT_EQ(one("SELECT count(*) FROM rows_1"), "3");
    const RunResult r = collect({(dir / "a.bin").string()}, {"--keep", "9.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1 rows older than 9.5 days dropped"), std::string::npos) << r.err;
    EXPECT_EQ(rows("SELECT c0 FROM rows_1 ORDER BY record"), (std::vector<std::string>{"3", "5"}));
    EXPECT_EQ(one("SELECT next_record FROM logs"), "3");
}

// Of a set in parts, the same records go from every part, and what stays
// reads whole.
TEST_F(CollectTest, KeepDropsTheSameRecordsFromEveryPartOfAWideSet) {
    const auto now = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
    std::vector<std::string> wide;
    for (int i = 0; i < 2100; ++i) {
        wide.push_back("N" + std::to_string(10 + i / 1000) + ":" + std::to_string(i % 1000));
    }
    std::vector<std::vector<uint32_t>> log_rows;
    for (const uint32_t t : {now - 10 * 86400, now - 9 * 86400, now - 3600}) {
        std::vector<uint32_t> r{t};
        for (uint32_t c = 0; c < wide.size(); ++c) {
            r.push_back((t + c) & 0xFFFF);
        }
        log_rows.push_back(r);
    }
    write_log(dir / "wide.bin", wide, log_rows, now - 11 * 86400);
    ASSERT_EQ(collect({(dir / "wide.bin").string()}).status, 0);
    const RunResult r = collect({(dir / "wide.bin").string()}, {"--keep", "9.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(one("SELECT group_concat(n) FROM (SELECT count(*) AS n FROM rows_1 UNION ALL "
                  "SELECT count(*) FROM rows_1_2)"),
              "2,2");
    EXPECT_EQ(rows("SELECT a.record FROM rows_1 a JOIN rows_1_2 b USING (row_key) "
                   "WHERE b.c2099 = (a.time + 2099) % 65536 ORDER BY a.record"),
              (std::vector<std::string>{"1", "2"}));
    const RunResult csv = run_snaplog({"csv", "--epoch", "--db", db.string()});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 3) << csv.out;
}

// A log replaced while no collector ran: the next run says that the log at
// the path is another and that the old one's later records may be lost (an
// open-ended gap, recorded once); an archive copy that brings some of them
// moves the gap's start past them.
TEST_F(CollectTest, ALogReplacedWhileNoCollectorRanLeavesAnOpenEndedGap) {
    const fs::path log = dir / "SNAPREC.BIN";
    write_log(log, two, records(5, 2, t0), t0);
    ASSERT_EQ(collect({log.string()}).status, 0);
    append_records(log, records(3, 2, t0, 5));
    fs::create_directories(dir / "archive");
    fs::rename(log, dir / "archive" / "old.bin");
    write_log(log, {"N7:0", "N7:1", "N7:2"}, records(4, 3, t0 + 50), t0 + 40);
    RunResult r = collect({log.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the log here is not the one stored from here before (log 1, 5 records "
                         "stored); records 5 on of that one may be lost"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("from 1 log (1 new) in"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; 1 gap;"), std::string::npos) << r.out;
    EXPECT_EQ(rows("SELECT log, first_missing, end_missing FROM gaps"),
              (std::vector<std::string>{"1|5|NULL"}));
    // Again: the new log is known now, nothing more is said or recorded.
    r = collect({log.string()});
    EXPECT_NE(r.out.find("; 0 gaps;"), std::string::npos) << r.out;
    EXPECT_EQ(one("SELECT count(*) FROM gaps"), "1");
    // The archive copy brings records 5 to 7: what may be missing is after them.
    r = collect({(dir / "archive" / "old.bin").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rows("SELECT log, first_missing, end_missing FROM gaps"),
              (std::vector<std::string>{"1|8|NULL"}));
    EXPECT_EQ(one("SELECT count(*), max(record) FROM rows_1"), "8|7");
}

TEST_F(CollectTest, KeepGivesTheSpaceBackInANewDatabaseAndReusesItInAnOldOne) {
    const auto now = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
    // 45,000 records up to a minute before the cutoff of --keep 9.5 (more
    // than one piece of the drop), then 5,000 from a minute after it on.
    const uint32_t cutoff = now - 9 * 86400 - 43200;
    std::vector<std::vector<uint32_t>> recs;
    for (uint32_t k = 0; k < 50000; ++k) {
        const uint32_t t = k < 45000 ? cutoff - 60 - (44999 - k) / 100 : cutoff + 60 + (k - 45000) / 100;
        std::vector<uint32_t> r{t};
        for (uint32_t c = 0; c < 10; ++c) {
            r.push_back((k * 7 + c) & 0xFFFF);
        }
        recs.push_back(r);
    }
    std::vector<std::string> ten;
    for (int c = 0; c < 10; ++c) {
        ten.push_back("N7:" + std::to_string(c));
    }
    write_log(dir / "a.bin", ten, recs, cutoff - 86400);
    for (const bool made_before : {false, true}) {
        SCOPED_TRACE(made_before ? "a database made before incremental vacuum" : "a new database");
        fs::remove(db);
        ASSERT_EQ(collect({(dir / "a.bin").string()}).status, 0);
        if (made_before) {
            sqlite3* h = nullptr;
            ASSERT_EQ(sqlite3_open(db.string().c_str(), &h), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(h, "PRAGMA auto_vacuum = NONE; VACUUM", nullptr, nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(h);
            ASSERT_EQ(one("PRAGMA auto_vacuum"), "0");
        } else {
            ASSERT_EQ(one("PRAGMA auto_vacuum"), "2");
        }
        const auto full = fs::file_size(db);
        const RunResult r = collect({(dir / "a.bin").string()}, {"--keep", "9.5"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(": 45000 rows older than 9.5 days dropped"), std::string::npos) << r.err;
        EXPECT_EQ(rows("SELECT count(*), min(record), max(record), min(time) > " +
                       std::to_string(cutoff) + " FROM rows_1"),
                  (std::vector<std::string>{"5000|45000|49999|1"}));
        EXPECT_EQ(one("SELECT count(*) FROM tag_values WHERE time < " + std::to_string(cutoff)), "0");
        const auto kept = fs::file_size(db);
        if (!made_before) {
            EXPECT_LT(kept, full / 4) << full << " bytes before";
            EXPECT_EQ(one("PRAGMA freelist_count"), "0");
        } else {
            // The file stays; new rows fill the free pages before it grows.
            EXPECT_EQ(kept, full);
            EXPECT_NE(one("PRAGMA freelist_count"), "0");
            std::vector<std::vector<uint32_t>> more;
            for (uint32_t k = 0; k < 20000; ++k) {
                std::vector<uint32_t> m{now - 3600 + k / 100};
                m.resize(11, k & 0xFFFF);
                more.push_back(m);
            }
            append_records(dir / "a.bin", more);
            ASSERT_EQ(collect({(dir / "a.bin").string()}).status, 0);
            EXPECT_EQ(one("SELECT count(*) FROM rows_1"), "25000");
            EXPECT_EQ(fs::file_size(db), full);
        }
    }
}

#if !defined(_WIN32)

// Waits up to 30 s for `done`; true when it came.
template <class Done>
bool eventually(Done done) {
    for (int i = 0; i < 300; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The database locked by another program while the module makes the log
// anew twice (a new list each time): what the collector read meanwhile waits
// in the spill, and goes in once the lock is gone. Every record of the three
// logs that was there to be read is stored once; what each log may have got
// after the collector's last look is an open-ended gap, and nothing else is.
// With `kills`, the collector is killed after each step and started again
// (the last time after the lock is gone).
void locked_while_made_anew_twice(const fs::path& dir, const fs::path& db, bool kills) {
    const fs::path log = dir / "SNAPREC.BIN";
    const fs::path spill = dir / "plant.db-spill" / "spill.bin";
    write_log(log, {"N7:0", "N7:1"}, records(5, 2, t0), t0);
    ASSERT_EQ(run_snaplog({"collect", "--once", log.string(), "--db", db.string()}).status, 0);
    append_records(log, records(5, 2, t0, 5));

    sqlite3* other = nullptr; // another program's write lock
    ASSERT_EQ(sqlite3_open(db.string().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::vector<std::string> args{"collect", log.string(), "--db", db.string()};
    auto collector = std::make_unique<Background>(args);
    const auto spilled = [&](std::size_t columns, std::uint64_t end) {
        return eventually([&] { return spilled_end(spill, columns) == end; });
    };
    const auto again = [&] {
        if (kills) {
            EXPECT_TRUE(collector->kill(SIGKILL));
            collector = std::make_unique<Background>(args);
        }
    };
    ASSERT_TRUE(spilled(2, 10)) << collector->err();
    append_records(log, records(3, 2, t0, 10));
    ASSERT_TRUE(spilled(2, 13)) << collector->err();
    again();
    write_log(log, {"N7:0", "N7:1", "N7:2"}, records(4, 3, t0 + 50), t0 + 40);
    ASSERT_TRUE(spilled(3, 4)) << collector->err();
    append_records(log, records(2, 3, t0 + 50, 4));
    ASSERT_TRUE(spilled(3, 6)) << collector->err();
    again();
    write_log(log, {"N7:0", "N7:1", "N7:2", "N7:3"}, records(3, 4, t0 + 90), t0 + 80);
    ASSERT_TRUE(spilled(4, 3)) << collector->err();
    if (kills) {
        EXPECT_TRUE(collector->kill(SIGKILL));
        collector.reset();
    }
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    if (!collector) {
        // Killed once more as it starts: at its start, in the spill's going
        // in, or after (the spill goes in whole and once all the same).
        collector = std::make_unique<Background>(args);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        collector->kill(SIGKILL);
        collector = std::make_unique<Background>(args);
    }
    ASSERT_TRUE(eventually([&] {
        return one_when_there(db, "SELECT group_concat(next_record) FROM logs") == "13,6,3";
    })) << collector->err();
    ASSERT_TRUE(eventually([&] { return !fs::exists(spill); })) << collector->err();
    // The last collector has taken up the live log (its stop is then taken).
    ASSERT_TRUE(collector->wait_for_err("a known log", std::chrono::seconds(30)))
        << collector->err();
    EXPECT_FALSE(collector->kill(SIGTERM));
    EXPECT_TRUE(collector->wait_for("; stopped", std::chrono::milliseconds(100)))
        << collector->out();
    const auto q = [&](const std::string& sql) { return query(db, sql); };
    EXPECT_EQ(q("SELECT log, count(*), count(DISTINCT record), min(record), max(record) FROM "
                "(SELECT log, record FROM rows_1 UNION ALL SELECT log, record FROM rows_2 "
                "UNION ALL SELECT log, record FROM rows_3) GROUP BY log"),
              (std::vector<std::string>{"1|13|13|0|12", "2|6|6|0|5", "3|3|3|0|2"}));
    EXPECT_EQ(q("SELECT c0, c1 FROM rows_1 WHERE record = 12"), (std::vector<std::string>{"120|121"}));
    EXPECT_EQ(q("SELECT c2 FROM rows_2 WHERE record = 5"), (std::vector<std::string>{"52"}));
    EXPECT_EQ(q("SELECT log, first_missing, end_missing FROM gaps ORDER BY log"),
              (std::vector<std::string>{"1|13|NULL", "2|6|NULL"}));
    if (!kills) {
        const std::string err = collector->err();
        EXPECT_NE(err.find("records read meanwhile are kept in"), std::string::npos) << err;
        EXPECT_NE(err.find("writing again"), std::string::npos) << err;
        EXPECT_NE(err.find("records kept while the database was away went in"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("records 13 on of the old one were lost with it"), std::string::npos)
            << err;
        EXPECT_NE(collector->out().find("; 2 gaps;"), std::string::npos) << collector->out();
    }
}

TEST_F(CollectTest, TheDatabaseLockedWhileTheLogIsMadeAnewTwiceLosesNothingThatWasRead) {
    locked_while_made_anew_twice(dir.path(), db, false);
}

TEST_F(CollectTest, TheSameWithTheCollectorKilledAtEachStep) {
    locked_while_made_anew_twice(dir.path(), db, true);
}

// Past --spill-max the collector reads no more and says so; the log moved
// away meanwhile leaves a gap of the records it was seen to hold and not
// read, which an archive copy of it later fills.
TEST_F(CollectTest, PastTheSpillsBoundTheGapIsRecordedWithItsTrueCount) {
    const fs::path log = dir / "SNAPREC.BIN";
    write_log(log, two, records(5, 2, t0), t0);
    ASSERT_EQ(collect({log.string()}).status, 0);
    append_records(log, records(200, 2, t0, 5)); // 2,400 bytes of records

    sqlite3* other = nullptr; // another program's write lock
    ASSERT_EQ(sqlite3_open(db.string().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    Background collector({"collect", log.string(), "--db", db.string(), "--spill-max", "1K"});
    ASSERT_TRUE(eventually([&] { return collector.err().find("its bound (--spill-max)") !=
                                        std::string::npos; }))
        << collector.err();
    fs::create_directories(dir / "archive");
    fs::rename(log, dir / "archive" / "old.bin");
    write_log(log, {"N7:0", "N7:1", "N7:2"}, records(4, 3, t0 + 90), t0 + 80);
    ASSERT_TRUE(eventually([&] {
        return collector.err().find("records 5 to 204 were not collected (gap recorded)") !=
               std::string::npos;
    })) << collector.err();
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    ASSERT_TRUE(eventually([&] {
        return one_when_there(db, "SELECT group_concat(next_record) FROM logs") == "5,4";
    })) << collector.err();
    EXPECT_EQ(rows("SELECT log, first_missing, end_missing FROM gaps"),
              (std::vector<std::string>{"1|5|205"}));
    EXPECT_FALSE(collector.kill(SIGTERM));
    const RunResult r = collect({(dir / "archive" / "old.bin").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(one("SELECT count(*) FROM gaps"), "0");
    EXPECT_EQ(one("SELECT count(*), count(DISTINCT record) FROM rows_1"), "205|205");
}

// A followed log moved away whole and another put under its name leaves no
// gap; one made anew in place under its name leaves an open-ended one (what
// the module wrote after the collector's last look is gone), said and
// counted in the summary.
TEST_F(CollectTest, AFollowedLogMovedAwayLeavesNoGapAndOneMadeAnewAnOpenEndedOne) {
    const fs::path log = dir / "SNAPREC.BIN";
    write_log(log, two, records(5, 2, t0), t0);
    Background collector({"collect", log.string(), "--db", db.string()});
    ASSERT_TRUE(eventually([&] { return one_when_there(db, "SELECT next_record FROM logs") == "5"; }))
        << collector.err();
    fs::create_directories(dir / "archive");
    fs::rename(log, dir / "archive" / "old.bin");
    write_log(log, {"N7:0", "N7:1", "N7:2"}, records(4, 3, t0 + 50), t0 + 40);
    ASSERT_TRUE(eventually([&] {
        return one_when_there(db, "SELECT group_concat(next_record) FROM logs") == "5,4";
    })) << collector.err();
    // Made anew in place: a list of four columns under the same name.
    write_log(log, {"N7:0", "N7:1", "N7:2", "N7:3"}, records(2, 4, t0 + 90), t0 + 80);
    ASSERT_TRUE(eventually([&] {
        return one_when_there(db, "SELECT group_concat(next_record) FROM logs") == "5,4,2";
    })) << collector.err();
    EXPECT_FALSE(collector.kill(SIGTERM));
    EXPECT_TRUE(collector.wait_for("; stopped", std::chrono::milliseconds(100))) << collector.out();
    EXPECT_NE(collector.out().find("; 1 gap;"), std::string::npos) << collector.out();
    EXPECT_EQ(rows("SELECT log, first_missing, end_missing FROM gaps"),
              (std::vector<std::string>{"2|4|NULL"}));
    EXPECT_EQ(collector.err().find("not collected"), std::string::npos) << collector.err();
    EXPECT_NE(collector.err().find("was made anew in place; records 4 on of the old one were lost "
                                   "with it: an unknown number, written after the last look"),
              std::string::npos)
        << collector.err();
}

// A collector that follows a log moves the WAL's pages into the database as
// it goes (a checkpoint after some 16 MiB of them), so that the WAL stays
// small however long it runs: it once kept a read of the WAL open across
// its commits, and the WAL grew by every batch while the database stayed as
// it was made.
TEST_F(CollectTest, AFollowingCollectorKeepsItsWalSmallAsTheDatabaseGrows) {
    const fs::path log = dir / "SNAPREC.BIN";
    std::vector<std::string> columns;
    for (int c = 0; c < 100; ++c) {
        columns.push_back("N7:" + std::to_string(c));
    }
    constexpr std::size_t count = 60000; // 24 MB of records: six batches
    write_log(log, columns, records(count, columns.size(), t0), t0);
    Background collector({"collect", log.string(), "--db", db.string()});
    ASSERT_TRUE(eventually([&] {
        // Read as a poll: the collector may hold the database's lock (or
        // not have made its tables yet) at any look.
        return one_when_there(db, "SELECT count(*) FROM logs") == "1" &&
               one_when_there(db, "SELECT next_record FROM logs") == std::to_string(count);
    })) << collector.err();
    const fs::path wal = db.string() + "-wal";
    std::error_code ec;
    const auto wal_size = fs::file_size(wal, ec);
    EXPECT_GT(fs::file_size(db), std::uintmax_t{8} << 20) << "no checkpoint while collecting";
    EXPECT_LT(ec ? 0 : wal_size, std::uintmax_t{32} << 20) << "the WAL holds every batch";
    collector.kill(SIGTERM);
    EXPECT_TRUE(collector.wait_for("; stopped", std::chrono::milliseconds(5000))) << collector.out();
}

TEST_F(CollectTest, FullFileSystemIsWaitedOutAndNothingIsLost) {
    const fs::path log = dir / "big.bin";
    write_log(log, two, records(3, 2, t0), t0);
    ASSERT_EQ(collect({log.string()}).status, 0); // the database and its schema
    append_records(log, records(30000, 2, t0, 3));
    // 200 KiB at most per file: the rows do not fit.
    support::Background limited("/bin/sh", {"-c", "ulimit -f 400 && exec \"$0\" collect \"$1\" --db \"$2\"",
                                   SNAPLOG_BINARY, log.string(), db.string()});
    ASSERT_TRUE(eventually([&] {
        return limited.err().find("waiting and trying again") != std::string::npos;
    })) << limited.err();
    limited.kill(SIGTERM);
    // A write past the limit fails (EFBIG): SQLite's I/O error, or a full disk.
    EXPECT_TRUE(limited.err().find("a write failed") != std::string::npos ||
                limited.err().find("the disk is full") != std::string::npos)
        << limited.err();
    const RunResult r = collect({log.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(one("SELECT count(*), count(DISTINCT record), max(record) FROM rows_1"),
              "30003|30003|30002");
    EXPECT_EQ(one("SELECT c0, c1 FROM rows_1 WHERE record = 30002"),
              std::to_string((30002 * 10) & 0xFFFF) + "|" + std::to_string((30002 * 10 + 1) & 0xFFFF));
}

// As root: the database on a small tmpfs of a mount namespace of the test's
// own, filled up by another file while the collector follows a log, then
// freed.
TEST_F(CollectTest, FullTmpfsIsWaitedOutUntilThereIsRoomAgain) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for a tmpfs of its own (the ulimit -f case runs anyway)";
    }
    const fs::path log = dir / "big.bin";
    write_log(log, two, records(3, 2, t0), t0);
    ASSERT_EQ(collect({log.string()}).status, 0);
    LogBuilder more;
    for (const auto& r : records(20000, 2, t0, 3)) {
        more.record(r);
    }
    support::write_file(dir / "more.bin", more.bytes());
    fs::create_directories(dir / "small");
    const char* script = R"sh(
        set -eu
        snaplog=$0 log=$1 db=$2 small=$3 err=$4 more=$5
        mount -t tmpfs -o size=4m tmpfs "$small" || exit 77
        cp "$db" "$small/plant.db"
        "$snaplog" collect "$log" --db "$small/plant.db" 2>"$err" &
        pid=$!
        wait_for() {
          i=0
          until grep -q "$1" "$err"; do
            i=$((i + 1)); [ $i -lt 300 ] || { cat "$err" >&2; exit 3; }
            sleep 0.1
          done
        }
        wait_for "going on from record 3"
        head -c 8m /dev/zero >"$small/filler" 2>/dev/null || true
        cat "$more" >>"$log"
        wait_for "waiting and trying again"
        rm "$small/filler"
        wait_for "writing again"
        i=0
        until [ "$("$snaplog" csv --db "$small/plant.db" --epoch | wc -l)" -eq 20004 ]; do
          i=$((i + 1)); [ $i -lt 300 ] || { cat "$err" >&2; exit 4; }
          sleep 0.1
        done
        kill -TERM $pid
        wait $pid
        cat "$err" >&2
        cp "$small/plant.db" "$db"
    )sh";
    const RunResult r = support::run_program(
        "/usr/bin/unshare", {"-m", "/bin/sh", "-c", script, SNAPLOG_BINARY, log.string(),
                             db.string(), (dir / "small").string(), (dir / "collect.err").string(),
                             (dir / "more.bin").string()});
    if (r.status == 77) {
        GTEST_SKIP() << "no tmpfs could be mounted: " << r.err;
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.err.find("the disk is full") != std::string::npos ||
                r.err.find("a write failed") != std::string::npos)
        << r.err;
    EXPECT_EQ(one("SELECT count(*), count(DISTINCT record), max(record) FROM rows_1"),
              "20003|20003|20002");
}

#endif

} // namespace
} // namespace snaplog::test
