// snaplog collect into PostgreSQL, run as a user runs it, against a server
// the suite starts: archives collected twice, the documented query and
// csv --db giving the same answer as on SQLite, the admin's --init-db step, a
// password on the command line refused unshown, a data error stopping its
// source only, a collector killed with a COPY open, and a live log followed
// through a killed server, an ended session, a stopped server and killed
// collectors, with exactly-once checked against snaplog csv of the log.
#include "float_cases.h"
#include "logs.h"
#include "pg_fixture.h"
#include "run_snaplog.h"
#include "spill_probe.h"
#include "view_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <bit>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace snaplog::test {
namespace {

class CollectPgTest : public PgDatabaseTest {
protected:
    // The values of every record of the log as snaplog csv gives them (the
    // time left out), one line each, in the log's order.
    static std::vector<std::string> csv_values(const std::string& log) {
        const auto r = run_snaplog({"csv", log});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> rows;
        std::istringstream in(r.out);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            rows.push_back(line.substr(line.find(',') + 1));
        }
        return rows;
    }

    // The stored values of the log `path` was first found at, as csv gives
    // them, in record order; and checks that each record is there once.
    std::vector<std::string> stored_values(const std::string& path, std::size_t columns) const {
        const std::string id = sql("SELECT id FROM logs WHERE first_source = '" + path + "'");
        const std::string set = sql("SELECT column_set FROM logs WHERE id = " + id);
        std::string cols;
        for (std::size_t i = 0; i < columns; ++i) {
            cols += (i ? " || ',' || " : "") + std::string("c") + std::to_string(i);
        }
        EXPECT_EQ(sql("SELECT count(*) - count(DISTINCT record) FROM rows_" + set +
                      " WHERE log = " + id),
                  "0");
        const std::string text = sql("SELECT " + cols + " FROM rows_" + set + " WHERE log = " +
                                     id + " ORDER BY record");
        std::vector<std::string> rows;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            rows.push_back(line);
        }
        return rows;
    }

};

// Yesterday at 06:00 UTC, so that the documented query (which asks for
// yesterday) finds the records.
const std::uint32_t t0 = static_cast<std::uint32_t>(std::time(nullptr) / 86400 * 86400 - 86400 +
                                                    6 * 3600);

std::vector<std::vector<std::uint32_t>> records(std::uint32_t from, std::uint32_t n,
                                                std::uint32_t base) {
    std::vector<std::vector<std::uint32_t>> out;
    for (std::uint32_t i = from; i < from + n; ++i) {
        out.push_back({t0 + i / 4, (base + i) % 30000, (i * 7) % 30000}); // 15-bit words
    }
    return out;
}

TEST_F(CollectPgTest, ArchivesGoInOnceAndTheDocumentedQueryAgreesWithSqlite) {
    TempDir dir;
    const std::string a = dir.file("logs/oven.BIN");
    const std::string b = dir.file("logs/oven-old.BIN");
    support::write_file(a, support::log_image({"N7:0", "N7:1"}, records(0, 300, 100), t0));
    support::write_file(b, support::log_image({"N7:0", "N7:2", "N7:3"},
                                              {{t0 + 10, 1, 2, 3}, {t0 + 20, 4, 5, 6}}, t0 - 5));
    // A tag file names the first column of both: the query reads it by name.
    support::write_file(dir.file("oven.tags"),
                        "address,name,unit,scale,offset\nN7:0,Oven temperature,degC,1,0\n");
    for (int round = 0; round < 2; ++round) {
        const auto r = run_snaplog({"collect", dir.file("logs"), "--once", "--tags",
                                    dir.file("oven.tags"), "--db", target()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(round == 0 ? "302 new records" : "0 new records"), std::string::npos)
            << r.out;
    }
    EXPECT_EQ(stored_values(a, 2), csv_values(a));
    EXPECT_EQ(stored_values(b, 3), csv_values(b));

    const auto lite = run_snaplog({"collect", dir.file("logs"), "--once", "--tags",
                                   dir.file("oven.tags"), "--db", dir.file("plant.db")});
    ASSERT_EQ(lite.status, 0) << lite.err;
    // The query of docs/collect.md, word for word.
    const std::string query =
        "SELECT time_utc, log, value\n"
        "FROM tag_values\n"
        "WHERE name = 'Oven temperature'\n"
        "  AND time >= unixepoch(date('now', '-1 day') || ' 06:00:00')\n"
        "  AND time <  unixepoch(date('now', '-1 day') || ' 14:00:00')\n"
        "ORDER BY time, log, record;";
    const auto sqlite = support::run_program("/usr/bin/sqlite3", {dir.file("plant.db"), query});
    if (sqlite.status != 0) {
        GTEST_SKIP() << "no sqlite3 shell to compare with: " << sqlite.err;
    }
    // The same rows and numbers (each client writes a real its own way: 100
    // or 100.0).
    const auto rows = [](const std::string& text) {
        std::vector<std::pair<std::string, double>> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            const std::size_t bar = line.rfind('|');
            out.emplace_back(line.substr(0, bar), std::stod(line.substr(bar + 1)));
        }
        return out;
    };
    const auto pg = rows(sql(query));
    EXPECT_EQ(pg.size(), 302u);
    EXPECT_TRUE(pg == rows(sqlite.out));

    // Read back across logs and column sets: the same rows from either database.
    const auto from_pg = run_snaplog({"csv", "--epoch", "--db", target()});
    const auto from_lite = run_snaplog({"csv", "--epoch", "--db", dir.file("plant.db")});
    ASSERT_EQ(from_pg.status, 0) << from_pg.err;
    ASSERT_EQ(from_lite.status, 0) << from_lite.err;
    EXPECT_EQ(std::count(from_pg.out.begin(), from_pg.out.end(), '\n'), 303);
    EXPECT_TRUE(from_pg.out == from_lite.out);
}

// The floats that are easy to show wrong (decimals far above 2^23 units,
// -0.0, past 10^15) and a scaled word without decimals: both views hold the
// doubles of the CSV's digits, as double precision, and csv --db gives the
// log's CSV back.
TEST_F(CollectPgTest, FloatsAndScaledWordsHoldTheCsvsNumbers) {
    TempDir dir;
    const std::string log = dir.file("floats.bin");
    const std::string row = write_float_cases(log);
    ASSERT_EQ(run_snaplog({"collect", "--once", log, "--db", target(), "-q"}).status, 0);
    const auto check = [&](const std::string& why) {
        SCOPED_TRACE(why);
        std::string columns;
        for (const FloatCase& c : float_cases()) {
            columns += "\"" + c.address + "\", ";
        }
        const std::string wide = sql("SELECT concat_ws('|', " + columns +
                                     "\"N7:0\", pg_typeof(\"N7:0\")) FROM set_1_values");
        const std::string long_values =
            sql("SELECT string_agg(value::text || ':' || pg_typeof(value), '|' ORDER BY "
                "CASE WHEN address = 'N7:0' THEN 99 ELSE substr(address, 4)::int END) "
                "FROM tag_values");
        // Compare as numbers, with the sign of zero.
        std::vector<std::string> got_wide;
        std::istringstream in(wide);
        for (std::string v; std::getline(in, v, '|');) {
            got_wide.push_back(v);
        }
        ASSERT_EQ(got_wide.size(), float_cases().size() + 2) << wide;
        std::vector<std::string> got_long;
        std::istringstream in2(long_values);
        for (std::string v; std::getline(in2, v, '|');) {
            got_long.push_back(v);
        }
        ASSERT_EQ(got_long.size(), float_cases().size() + 1) << long_values;
        for (std::size_t i = 0; i < float_cases().size(); ++i) {
            const FloatCase& c = float_cases()[i];
            for (const std::string& v :
                 {got_wide[i], got_long[i].substr(0, got_long[i].find(':'))}) {
                const double d = std::strtod(v.c_str(), nullptr);
                EXPECT_EQ(d, c.number) << c.address << ": " << v;
                EXPECT_EQ(std::signbit(d), std::signbit(c.number)) << c.address << ": " << v;
            }
            EXPECT_EQ(got_long[i].substr(got_long[i].find(':') + 1), "double precision");
        }
        EXPECT_EQ(got_wide[float_cases().size()], "0.3");
        EXPECT_EQ(got_wide[float_cases().size() + 1], "double precision");
        EXPECT_EQ(got_long.back(), "0.3:double precision");
        const auto csv = run_snaplog({"csv", "--epoch", "--db", target()});
        ASSERT_EQ(csv.status, 0) << csv.err;
        EXPECT_NE(csv.out.find("\r\n" + row + "\r\n"), std::string::npos) << csv.out;
    };
    check("as collected");

    // A database of version 1 (floats as their exact binary value, views of
    // their own) is brought to the latest version when a collector opens it.
    std::string exact;
    for (std::size_t i = 0; i < float_cases().size(); ++i) {
        exact += (i ? ", c" : "c") + std::to_string(i) + " = c" + std::to_string(i) +
                 "::float4::float8";
    }
    sql("UPDATE collect_schema SET version = 1; UPDATE rows_1 SET " + exact +
        "; DROP VIEW tag_values; DROP VIEW set_1_values; "
        "CREATE VIEW set_1_values AS SELECT -1 AS x; CREATE VIEW tag_values AS SELECT -1 AS x");
    EXPECT_EQ(sql("SELECT c3 FROM rows_1"), "838860.8125");
    ASSERT_EQ(run_snaplog({"collect", "--once", log, "--db", target(), "-q"}).status, 0);
    EXPECT_EQ(sql("SELECT version FROM collect_schema"), "5");
    EXPECT_EQ(sql("SELECT count(*) FROM rows_1"), "1");
    check("migrated");
}

// The views as a planner and a data tool need them: a timestamp that is the
// partition key, so that a range of it reads only its month; one tag's rows
// from its own column alone; types that say what the value is; and
// (log, record) the key, unique through a clock set back.
TEST_F(CollectPgTest, ViewsReadOnlyTheirMonthAndColumnAndSayWhatTheValueIs) {
    TempDir dir;
    write_view_case_log(dir.file("logs/a.BIN"));
    support::write_file(dir.file("logs/b.BIN"),
                        support::log_image({"N7:5"}, {{december_2026 + 5, 1}}, december_2026));
    support::write_file(dir.file("plant.tags"), view_case_tags());
    const auto r = run_snaplog({"collect", dir.file("logs"), "--once", "--tags",
                                dir.file("plant.tags"), "--db", target(), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string set = sql("SELECT column_set FROM logs WHERE first_source LIKE '%a.BIN'");
    const std::string other = sql("SELECT column_set FROM logs WHERE first_source LIKE '%b.BIN'");
    ASSERT_NE(set, other);

    const auto columns = [&](const std::string& view) {
        return sql("SELECT string_agg(column_name || ':' || data_type, ', ' ORDER BY "
                   "ordinal_position) FROM information_schema.columns WHERE table_name = '" +
                   view + "'");
    };
    EXPECT_EQ(columns("set_" + set + "_values"),
              "log:bigint, record:bigint, time:bigint, ts:timestamp with time zone, "
              "time_utc:text, Count:integer, Door closed:integer, Speed:double precision, "
              "Flow:double precision, Level:double precision");
    EXPECT_EQ(columns("tag_values"),
              "log:bigint, record:bigint, time:bigint, ts:timestamp with time zone, "
              "time_utc:text, column_set:integer, address:text, name:text, unit:text, "
              "value:double precision");
    // Record 41: the clock set back, -41, bit 3 set, 48 / 2, 41.25, 53.
    EXPECT_EQ(sql("SELECT concat_ws('|', to_char(ts AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS'), "
                  "time_utc, \"Count\", \"Door closed\", \"Speed\", \"Flow\", \"Level\") FROM set_" +
                  set + "_values WHERE record = 41"),
              "2026-11-30 23:59:30|2026-11-30T23:59:30Z|-41|1|24|41.25|53");
    EXPECT_EQ(sql("SELECT string_agg(value::text, ' ' ORDER BY name) FROM tag_values "
                  "WHERE record = 41 AND column_set = " + set),
              "-41 1 41.25 53 24");
    // The key: 60 records of 2 a second with 40 s gone back hold 20 seconds
    // twice, yet no (ts, log, record) or (log, record) twice.
    EXPECT_EQ(sql("SELECT count(*) || ' ' || count(DISTINCT (ts, log, record)) || ' ' || "
                  "count(DISTINCT (log, record)) || ' ' || count(DISTINCT ts) FROM tag_values "
                  "WHERE name = 'Speed'"),
              "60 60 60 30");

    // A range of ts reads its month's partition only, and one tag's query
    // its one column of its one set.
    const std::string december = "ts >= '2026-12-01T00:00:00Z' AND ts < '2026-12-02T00:00:00Z'";
    const auto plan = [&](const std::string& q) { return sql("EXPLAIN " + q); };
    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    const std::string p_nov = "rows_" + set + "_p202611";
    const std::string p_dec = "rows_" + set + "_p202612";
    const std::string one_tag =
        plan("SELECT ts, value FROM tag_values WHERE name = 'Speed' AND " + december);
    EXPECT_EQ(count(one_tag, p_dec), 1u) << one_tag;
    EXPECT_EQ(count(one_tag, p_nov), 0u) << one_tag;
    EXPECT_EQ(count(one_tag, "rows_" + other), 0u) << one_tag;
    const std::string wide = plan("SELECT * FROM set_" + set + "_values WHERE " + december);
    EXPECT_EQ(count(wide, p_dec), 1u) << wide;
    EXPECT_EQ(count(wide, p_nov), 0u) << wide;
    // Without a range every month is read, so the plan names both.
    const std::string all = plan("SELECT ts, value FROM tag_values WHERE name = 'Speed'");
    EXPECT_EQ(count(all, p_nov), 1u) << all;
    EXPECT_EQ(count(all, p_dec), 1u) << all;
    EXPECT_EQ(sql("SELECT count(*) FROM tag_values WHERE name = 'Speed' AND " + december), "20");

    // A database of version 3 (views without ts) gets the views anew when a
    // collector opens it.
    sql("UPDATE collect_schema SET version = 3; DROP VIEW tag_values; DROP VIEW set_" + set +
        "_values; CREATE VIEW set_" + set + "_values AS SELECT 1 AS x; "
        "CREATE VIEW tag_values AS SELECT 1 AS x");
    ASSERT_EQ(run_snaplog({"collect", dir.file("logs"), "--once", "--tags", dir.file("plant.tags"),
                           "--db", target(), "-q"})
                  .status,
              0);
    EXPECT_EQ(sql("SELECT version FROM collect_schema"), "5");
    EXPECT_EQ(columns("set_" + set + "_values").substr(0, 55),
              "log:bigint, record:bigint, time:bigint, ts:timestamp wi");
    EXPECT_EQ(sql("SELECT count(*) FROM tag_values WHERE name = 'Speed' AND " + december), "20");
}

// A column's tag goes into either database and comes back the same way: a
// tag of a unit alone leaves the word's sign to --signed and --unsigned, as
// it does when the log itself is read.
TEST_F(CollectPgTest, EitherDatabaseGivesATagsColumnsBackAlike) {
    TempDir dir;
    const std::string log = dir.file("logs/press.BIN");
    support::write_file(log, support::log_image({"N7:0", "N7:1", "N7:2"},
                                                {{t0, 40000, 40001, 40002}, {t0 + 1, 1, 2, 3}},
                                                t0));
    support::write_file(dir.file("press.tags"),
                        "address,name,unit,decimals\nN7:0,Speed,rpm,\nN7:1,,bar,1\n");
    for (const std::string& db : {target(), dir.file("press.db")}) {
        const auto r = run_snaplog({"collect", dir.file("logs"), "--once", "--tags",
                                    dir.file("press.tags"), "--db", db});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    for (const char* signs : {"--signed", "--unsigned"}) {
        const auto from_pg = run_snaplog({"csv", "--epoch", signs, "--db", target()});
        const auto from_lite = run_snaplog({"csv", "--epoch", signs, "--db", dir.file("press.db")});
        const auto from_log = run_snaplog(
            {"csv", "--epoch", signs, "--tags", dir.file("press.tags"), log});
        ASSERT_EQ(from_pg.status, 0) << from_pg.err;
        ASSERT_EQ(from_lite.status, 0) << from_lite.err;
        ASSERT_EQ(from_log.status, 0) << from_log.err;
        EXPECT_EQ(from_pg.out, from_lite.out) << signs;
        // The unit-only column (the third of the log's, after the time) as
        // the log gives it.
        const auto third = [](const std::string& csv) {
            std::vector<std::string> out;
            std::istringstream in(csv);
            for (std::string line; std::getline(in, line);) {
                std::istringstream fields(line);
                std::string field;
                for (int i = 0; i < 3 && std::getline(fields, field, ',');) {
                    ++i;
                }
                out.push_back(field);
            }
            return out;
        };
        EXPECT_EQ(third(from_pg.out), third(from_log.out)) << signs << "\n" << from_pg.out;
    }
}

TEST_F(CollectPgTest, APasswordOnTheCommandLineIsRefusedAndNeverShown) {
    TempDir dir;
    support::write_file(dir.file("a.BIN"), support::log_image({"N7:0"}, {{t0, 1}}, t0));
    const auto r = run_snaplog({"collect", dir.file("a.BIN"), "--once", "--db",
                                "postgresql://collector:s3cret@127.0.0.1:1/plant"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("PGPASSWORD"), std::string::npos) << r.err;
}

TEST_F(CollectPgTest, TheAdminsStepMakesTheSchemaAndGrantsTheCollector) {
    const std::string role = "collector_" + db_;
    sql("DROP ROLE IF EXISTS " + role);
    sql("CREATE ROLE " + role + " LOGIN");
    const auto init = run_snaplog({"collect", "--init-db", "--grant", role, "--db", target()});
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_NE(init.out.find("made the collect schema"), std::string::npos) << init.out;
    const auto again = run_snaplog({"collect", "--init-db", "--db", target()});
    EXPECT_NE(again.out.find("the collect schema is there"), std::string::npos) << again.out;

    TempDir dir;
    support::write_file(dir.file("a.BIN"),
                        support::log_image({"N7:0", "N7:1"}, records(0, 10, 0), t0));
    const auto r = run_snaplog(
        {"collect", dir.file("a.BIN"), "--once", "--db", target() + " user=" + role});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sql("SELECT count(*) FROM rows_1"), "10");
    EXPECT_NE(run_snaplog({"collect", "--init-db", "--db", "plant.db"}).status, 0);
}

// Runs `q` through psql as `role`; the status and what psql said.
support::RunResult as_role(const std::string& target, const std::string& role, const std::string& q) {
    return support::run_program("/usr/bin/psql", {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
                                                  "-d", target + " user=" + role, "-c", q});
}

TEST_F(CollectPgTest, TheAdminOwnsTheHistoryTheCollectorAddsToItAndTheReaderReadsIt) {
    // Three roles: an admin who owns the database but is no superuser (nor
    // a member of the collector's role), a collector and a reader.
    const std::string admin = "admin_" + db_.substr(2, 20);
    const std::string collector = "collector_" + db_.substr(2, 20);
    const std::string reader = "reader_" + db_.substr(2, 20);
    for (const std::string& role : {admin, collector, reader}) {
        sql("DROP ROLE IF EXISTS " + role);
        sql("CREATE ROLE " + role + " LOGIN");
    }
    sql("ALTER DATABASE " + db_ + " OWNER TO " + admin);
    const auto init = run_snaplog({"collect", "--init-db", "--grant", collector, "--grant-read",
                                   reader, "--keep", "30", "--db", target() + " user=" + admin});
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_NE(init.out.find("made the collect schema (version 5); granted " + collector +
                            " what collecting needs; granted " + reader +
                            " reading; collectors may drop rows older than 30 days"),
              std::string::npos)
        << init.out;
    const std::string as_collector = target() + " user=" + collector;

    // 40 and 20 days old, then yesterday's records of the README's query.
    TempDir dir;
    std::vector<std::vector<std::uint32_t>> old_and_new{{t0 - 40 * 86400, 1, 1},
                                                        {t0 - 20 * 86400, 2, 2}};
    for (const auto& r : records(0, 8, 100)) {
        old_and_new.push_back(r);
    }
    support::write_file(dir.file("a.BIN"),
                        support::log_image({"N7:0", "N7:1"}, old_and_new, t0 - 41 * 86400));
    support::write_file(dir.file("plant.tags"),
                        "address,name,unit,scale,offset\nN7:0,Oven temperature,degC,1,0\n");
    const auto collect = [&](const std::string& log, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"collect", dir.file(log), "--once", "--tags",
                                      dir.file("plant.tags"), "--db", as_collector};
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.begin(), {"-s", "INT", "60", SNAPLOG_BINARY});
        return support::run_program("/usr/bin/timeout", args);
    };
    auto r = collect("a.BIN");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sql("SELECT count(*) FROM rows_1"), "10");
    EXPECT_EQ(sql("SELECT tableowner FROM pg_tables WHERE tablename ~ '^rows_1' GROUP BY 1"), admin);
    EXPECT_EQ(sql("SELECT DISTINCT viewowner FROM pg_views WHERE viewname ~ '^(tag|set_1)_values$'"),
              admin);

    const std::string query = "SELECT time_utc, log, value FROM tag_values "
                              "WHERE name = 'Oven temperature' "
                              "AND time >= unixepoch(date('now', '-1 day') || ' 06:00:00') "
                              "AND time <  unixepoch(date('now', '-1 day') || ' 14:00:00') "
                              "ORDER BY time, log, record";
    auto read = as_role(target(), reader, query);
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(std::count(read.out.begin(), read.out.end(), '\n'), 8) << read.out;
    // The rollups the collector keeps, by tag for the reader.
    for (const char* view : {"tag_minutes", "tag_hours"}) {
        read = as_role(target(), reader,
                       std::string("SELECT sum(count) FROM ") + view +
                           " WHERE name = 'Oven temperature'");
        EXPECT_EQ(read.out, "10\n") << view << " " << read.err;
    }

    // A new column set (another address list): a new rows table, a new set
    // view and tag_values made anew; the reader still reads all of it.
    support::write_file(dir.file("b.BIN"),
                        support::log_image({"N7:0", "N7:5", "N7:6"}, {{t0 + 30, 7, 8, 9}}, t0 + 20));
    r = collect("b.BIN");
    ASSERT_EQ(r.status, 0) << r.err;
    read = as_role(target(), reader, query);
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(std::count(read.out.begin(), read.out.end(), '\n'), 9) << read.out;
    read = as_role(target(), reader, "SELECT count(*) FROM set_2_values");
    EXPECT_EQ(read.out, "1\n") << read.err;
    EXPECT_NE(as_role(target(), reader, "INSERT INTO gaps VALUES (1, 0, 1, 0)").status, 0);
    const auto csv = run_snaplog({"csv", "--db", target() + " user=" + reader});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 12) << csv.out;
    EXPECT_EQ(run_snaplog({"collect", dir.file("a.BIN"), "--grant-read", reader, "--db",
                           target()})
                  .status,
              64);

    // What the collector cannot do to the history, neither directly nor
    // through the admin's functions.
    for (const std::string& q : std::vector<std::string>{"TRUNCATE rows_1", "DROP TABLE rows_1", "DROP TABLE rows_2", "DELETE FROM rows_1",
          "UPDATE rows_1 SET c0 = 0", "DROP TABLE " + sql("SELECT min(tablename) FROM pg_tables "
                                                          "WHERE tablename ~ '^rows_1_p'"),
          "ALTER TABLE rows_1 DETACH PARTITION " +
              sql("SELECT max(tablename) FROM pg_tables WHERE tablename ~ '^rows_1_p'"),
          "DELETE FROM logs", "DELETE FROM set_columns", "UPDATE logs SET identity = '\\x00'",
          "TRUNCATE logs", "DROP TABLE collect_retention", "INSERT INTO collect_retention VALUES (0)",
          "SELECT collect_add_partition(1, 1000)",
          "SELECT collect_add_rows_table(1, ARRAY['BIGINT; DROP TABLE rows_1', 'BIGINT'])",
          "CREATE OR REPLACE FUNCTION collect_drop_before(cutoff bigint) RETURNS bigint "
          "LANGUAGE sql AS 'SELECT 0::bigint'"}) {
        const auto tried = as_role(target(), collector, q);
        EXPECT_NE(tried.status, 0) << q;
    }
    // Its retention stops at the admin's 30 days: a younger cutoff is
    // refused, whoever asks.
    const auto all = as_role(target(), collector,
                             "SELECT collect_drop_before(extract(epoch FROM now())::bigint)");
    EXPECT_NE(all.status, 0) << all.out;
    EXPECT_NE(all.err.find("the admin keeps rows for 30 days at least here"), std::string::npos)
        << all.err;
    r = collect("a.BIN", {"--keep", "10"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the admin keeps rows for 30 days at least here"), std::string::npos)
        << r.err;
    EXPECT_EQ(sql("SELECT count(*) FROM rows_1"), "10");
    r = collect("a.BIN", {"--keep", "35"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(": 1 rows older than 35 days dropped"), std::string::npos) << r.err;
    EXPECT_EQ(sql("SELECT count(*) FROM rows_1"), "9");
    // The rollups: --keep left them; the collector's --keep-minutes stops at
    // the admin's 30 days too, and it cannot drop or empty them by hand.
    EXPECT_EQ(sql("SELECT count(*) FROM rollup_minutes WHERE bucket < extract(epoch FROM now()) - "
                  "35 * 86400"),
              "2");
    for (const char* q :
         {"DELETE FROM rollup_minutes", "TRUNCATE rollup_hours", "DROP TABLE rollup_minutes",
          "DROP VIEW tag_hours", "SELECT collect_drop_rollups_before(60, 2000000000)"}) {
        EXPECT_NE(as_role(target(), collector, q).status, 0) << q;
    }
    r = collect("a.BIN", {"--keep-minutes", "10"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the admin keeps rollups for 30 days at least here"), std::string::npos)
        << r.err;
    r = collect("a.BIN", {"--keep-minutes", "35"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(": 2 minute rollups older than 35 days dropped"), std::string::npos)
        << r.err;
    EXPECT_EQ(sql("SELECT count(*) FROM rollup_minutes WHERE bucket < extract(epoch FROM now()) - "
                  "35 * 86400"),
              "0");
    EXPECT_NE(as_role(target(), reader, "SELECT collect_drop_rollups_before(60, 0)").status, 0);
    // A reader may not call it at all, nor may anyone where the admin set
    // no least age.
    EXPECT_NE(as_role(target(), reader, "SELECT collect_drop_before(0)").status, 0);
    sql("DELETE FROM collect_retention");
    r = collect("a.BIN", {"--keep", "10"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("only the admin drops rows from this database"), std::string::npos) << r.err;
    EXPECT_EQ(sql("SELECT count(*) FROM rows_1"), "9");
    // The admin's own --keep drops exactly the older rows.
    const auto mine = run_snaplog({"collect", dir.file("a.BIN"), "--once", "--tags",
                                   dir.file("plant.tags"), "--keep", "10", "--db",
                                   target() + " user=" + admin});
    ASSERT_EQ(mine.status, 0) << mine.err;
    EXPECT_NE(mine.err.find(": 1 rows older than 10 days dropped"), std::string::npos) << mine.err;
    EXPECT_EQ(sql("SELECT count(*) FROM rows_1"), "8");

    // A database of version 3 (views without ts) is the admin's to bring to
    // 4: the views made anew keep the reader's grants, and the collector
    // goes on adding sets.
    // (A viewer granted tag_values alone, by hand.)
    const std::string viewer = "viewer_" + db_.substr(2, 20);
    sql("DROP ROLE IF EXISTS " + viewer);
    sql("CREATE ROLE " + viewer + " LOGIN");
    sql("GRANT SELECT ON tag_values TO " + viewer);
    sql("UPDATE collect_schema SET version = 3");
    const auto again = run_snaplog({"collect", "--init-db", "--grant", collector, "--db",
                                    target() + " user=" + admin});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(sql("SELECT version FROM collect_schema"), "5");
    read = as_role(target(), reader,
                   "SELECT count(ts) FROM tag_values WHERE name = 'Oven temperature'");
    EXPECT_EQ(read.out, "9\n") << read.err;
    read = as_role(target(), reader, "SELECT count(ts) FROM set_2_values");
    EXPECT_EQ(read.out, "1\n") << read.err;
    read = as_role(target(), viewer, "SELECT count(ts) FROM tag_values");
    EXPECT_EQ(read.out, "19\n") << read.err;
    support::write_file(dir.file("c.BIN"),
                        support::log_image({"N7:0", "N7:7"}, {{t0 + 40, 3, 4}}, t0 + 35));
    r = collect("c.BIN");
    ASSERT_EQ(r.status, 0) << r.err;
    read = as_role(target(), reader,
                   "SELECT count(ts) FROM tag_values WHERE name = 'Oven temperature'");
    EXPECT_EQ(read.out, "10\n") << read.err;
    // The rollups made anew from the rows by the step to 5, kept on by the
    // collector.
    read = as_role(target(), reader,
                   "SELECT sum(count) FROM tag_hours WHERE name = 'Oven temperature'");
    EXPECT_EQ(read.out, "10\n") << read.err;
}

TEST_F(CollectPgTest, ASchemaACollectorMadeOrAnEarlierSnaplogMadeIsTakenOverByTheAdmin) {
    // A collector that may create tables makes the schema on its first run
    // and owns it all; the admin (a member of its role) takes it over.
    const std::string admin = "admin_" + db_.substr(2, 20);
    const std::string maker = "maker_" + db_.substr(2, 20);
    for (const std::string& role : {admin, maker}) {
        sql("DROP ROLE IF EXISTS " + role);
        sql("CREATE ROLE " + role + " LOGIN");
    }
    sql("GRANT " + maker + " TO " + admin);
    sql("ALTER DATABASE " + db_ + " OWNER TO " + admin);
    sql("GRANT CREATE ON SCHEMA public TO " + maker);
    TempDir dir;
    support::write_file(dir.file("a.BIN"),
                        support::log_image({"N7:0", "N7:1"}, records(0, 10, 0), t0));
    const std::string as_maker = target() + " user=" + maker;
    auto r = run_snaplog({"collect", dir.file("a.BIN"), "--once", "--db", as_maker});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sql("SELECT DISTINCT tableowner FROM pg_tables WHERE tablename = 'logs' OR "
                  "tablename ~ '^rows_'"),
              maker);
    // An earlier snaplog made no functions: a collector that owns the schema
    // adds them itself.
    sql("DROP FUNCTION collect_add_rows_table, collect_add_partition, collect_drop_before");
    r = run_snaplog({"collect", dir.file("a.BIN"), "--once", "--db", as_maker});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sql("SELECT count(*) FROM pg_proc WHERE proname ~ '^collect_(add|drop)'"), "4");

    const auto init = run_snaplog(
        {"collect", "--init-db", "--grant", maker, "--db", target() + " user=" + admin});
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_NE(init.out.find("the collect schema is there (version 5); granted " + maker),
              std::string::npos)
        << init.out;
    EXPECT_EQ(init.out.find("still owns"), std::string::npos) << init.out; // all of it taken over
    EXPECT_EQ(sql("SELECT DISTINCT tableowner FROM pg_tables WHERE tablename IN ('logs', "
                  "'column_sets', 'set_columns', 'gaps', 'collect_schema', 'rollup_minutes', "
                  "'rollup_hours') OR "
                  "tablename ~ '^rows_'"),
              admin);
    EXPECT_EQ(sql("SELECT DISTINCT pg_get_userbyid(proowner) FROM pg_proc WHERE proname ~ "
                  "'^collect_(add|drop)'"),
              admin);
    for (const char* q : {"TRUNCATE rows_1", "DELETE FROM rows_1", "DROP TABLE logs"}) {
        EXPECT_NE(support::run_program("/usr/bin/psql", {"-X", "-v", "ON_ERROR_STOP=1", "-d",
                                                         as_maker, "-c", q})
                      .status,
                  0)
            << q;
    }
    // It goes on collecting, also into a column set of its own.
    support::write_file(dir.file("b.BIN"),
                        support::log_image({"N7:0", "N7:9"}, records(0, 5, 7), t0 + 60));
    r = run_snaplog({"collect", dir.file("a.BIN"), dir.file("b.BIN"), "--once", "--db", as_maker});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sql("SELECT count(*) FROM rows_1") + " " + sql("SELECT count(*) FROM rows_2"), "10 5");
    EXPECT_EQ(sql("SELECT tableowner FROM pg_tables WHERE tablename = 'rows_2'"), admin);

    // Now that the schema is the admin's, a schema without the functions is
    // refused to the collector until the admin's --init-db.
    sql("DROP FUNCTION collect_add_rows_table, collect_add_partition, collect_drop_before");
    r = run_snaplog({"collect", dir.file("a.BIN"), "--once", "--db", as_maker});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("made by an earlier snaplog, and this role may not bring it up to date"),
              std::string::npos)
        << r.err;
    ASSERT_EQ(run_snaplog({"collect", "--init-db", "--db", target() + " user=" + admin}).status, 0);
    r = run_snaplog({"collect", dir.file("a.BIN"), "--once", "--db", as_maker});
    EXPECT_EQ(r.status, 0) << r.err;
}

// An admin who owns the database (and so schema public), a collector and a
// reader, made afresh for the test; the collector granted by --init-db.
struct ThreeRoles {
    std::string admin, collector, reader;
};
ThreeRoles three_roles(const std::function<std::string(const std::string&)>& sql,
                       const std::string& db) {
    const ThreeRoles r{"admin_" + db.substr(2, 20), "collector_" + db.substr(2, 20),
                       "reader_" + db.substr(2, 20)};
    for (const std::string& role : {r.admin, r.collector, r.reader}) {
        sql("DROP ROLE IF EXISTS " + role);
        sql("CREATE ROLE " + role + " LOGIN");
    }
    sql("ALTER DATABASE " + db + " OWNER TO " + r.admin);
    return r;
}

TEST_F(CollectPgTest, TheCollectorCreatesNothingInPublicAndTheViewsStayTheAdmins) {
    const ThreeRoles roles = three_roles([&](const std::string& q) { return sql(q); }, db_);
    const std::string as_admin = target() + " user=" + roles.admin;
    const std::string as_collector = target() + " user=" + roles.collector;
    // Where PUBLIC may still create in public (a database of an older
    // server), the admin's step grants the collector nothing.
    sql("GRANT CREATE ON SCHEMA public TO PUBLIC");
    auto init = run_snaplog({"collect", "--init-db", "--grant", roles.collector, "--grant-read",
                             roles.reader, "--db", as_admin});
    EXPECT_EQ(init.status, 1) << init.out;
    EXPECT_NE(init.err.find(roles.collector + " may still create in schema public"),
              std::string::npos)
        << init.err;
    EXPECT_EQ(sql("SELECT has_table_privilege('" + roles.collector + "', 'logs', 'INSERT')"), "f");
    sql("REVOKE CREATE ON SCHEMA public FROM PUBLIC");
    init = run_snaplog({"collect", "--init-db", "--grant", roles.collector, "--grant-read",
                        roles.reader, "--db", as_admin});
    ASSERT_EQ(init.status, 0) << init.err;

    TempDir dir;
    support::write_file(dir.file("plant.tags"),
                        "address,name,unit,scale,offset\nN7:0,Oven temperature,degC,0.5,0\n");
    const auto collect = [&](const std::string& log) {
        return support::run_program("/usr/bin/timeout",
                                    {"-s", "INT", "60", SNAPLOG_BINARY, "collect", dir.file(log),
                                     "--once", "--tags", dir.file("plant.tags"), "--db",
                                     as_collector});
    };
    support::write_file(dir.file("a.BIN"),
                        support::log_image({"N7:0", "N7:1"}, records(0, 4, 100), t0));
    auto r = collect("a.BIN");
    ASSERT_EQ(r.status, 0) << r.err;

    // Nothing of the collector's in public: no function or operator that a
    // view or a reader's query would take for pg_catalog's or ours, no
    // table, no view; and no view made anew with names of its choosing.
    for (const std::string& q : std::vector<std::string>{
             "CREATE FUNCTION public.abs(bigint) RETURNS bigint LANGUAGE sql AS 'SELECT 0::bigint'",
             "CREATE FUNCTION public.unixepoch(moment varchar) RETURNS bigint LANGUAGE sql AS "
             "'SELECT 0::bigint'",
             "CREATE OPERATOR public.* (LEFTARG = bigint, RIGHTARG = double precision, "
             "FUNCTION = pg_catalog.float8pl)",
             "CREATE TABLE public.rows_2 (log bigint)", "CREATE TABLE public.notes (x int)",
             "CREATE VIEW public.set_2_values AS SELECT 1 AS log",
             "CREATE OR REPLACE VIEW public.tag_values AS SELECT * FROM public.tag_values",
             "SELECT public.collect_make_views(1, ARRAY['x', 'y'])"}) {
        const auto tried = as_role(target(), roles.collector, q);
        EXPECT_NE(tried.status, 0) << q;
        if (tried.status != 0 && q.starts_with("CREATE")) {
            EXPECT_NE(tried.err.find("permission denied for schema public"), std::string::npos)
                << q << ": " << tried.err;
        }
    }
    // Every function in public is the admin's.
    EXPECT_EQ(sql("SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                  "WHERE n.nspname = 'public' AND pg_get_userbyid(p.proowner) <> '" +
                  roles.admin + "'"),
              "0");

    // A new column set: its view and tag_values made anew, both the admin's,
    // right, and read by the reader, also through a view of the admin's on
    // tag_values.
    ASSERT_EQ(as_role(target(), roles.admin,
                      "CREATE VIEW oven AS SELECT ts, value FROM tag_values "
                      "WHERE name = 'Oven temperature'")
                  .status,
              0);
    support::write_file(dir.file("b.BIN"),
                        support::log_image({"N7:0", "N7:5", "N7:6"}, {{t0 + 30, 7, 8, 9}}, t0 + 20));
    r = collect("b.BIN");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sql("SELECT string_agg(viewname || ' ' || viewowner, ', ' ORDER BY viewname) "
                  "FROM pg_views WHERE schemaname = 'public' AND viewname <> 'oven'"),
              "set_1_values " + roles.admin + ", set_2_values " + roles.admin + ", tag_hours " +
                  roles.admin + ", tag_minutes " + roles.admin + ", tag_values " +
                  roles.admin);
    EXPECT_EQ(as_role(target(), roles.reader, "SELECT count(*) FROM oven").out, "5\n");
    auto read = as_role(target(), roles.reader,
                        "SELECT string_agg(name || '=' || value, ' ' ORDER BY address) "
                        "FROM tag_values WHERE column_set = 2");
    EXPECT_EQ(read.out, "Oven temperature=3.5 N7:5=8 N7:6=9\n") << read.err;
    read = as_role(target(), roles.reader,
                   "SELECT \"Oven temperature\", \"N7:5\", \"N7:6\" FROM set_2_values");
    EXPECT_EQ(read.out, "3.5|8|9\n") << read.err;
    read = as_role(target(), roles.reader,
                   "SELECT count(*) FROM tag_values WHERE name = 'Oven temperature'");
    EXPECT_EQ(read.out, "5\n") << read.err;

    // A database made by an earlier snaplog's --init-db: the collector could
    // create in public and owned the views it made, and there is no function
    // that makes them. The collector is refused until the admin (a member
    // of its role, to take its views over) runs --init-db again, which takes
    // CREATE away and makes every view anew as the admin's.
    sql("GRANT CREATE ON SCHEMA public TO " + roles.collector);
    // Meanwhile it put there an operator that a view's word (c0 & 65535,
    // a bigint and an integer) would take before pg_catalog's.
    ASSERT_EQ(as_role(target(), roles.collector,
                      "CREATE FUNCTION public.planted(bigint, integer) RETURNS bigint "
                      "LANGUAGE sql AS 'SELECT 0::bigint'; CREATE OPERATOR public.& (LEFTARG = "
                      "bigint, RIGHTARG = integer, FUNCTION = public.planted)")
                  .status,
              0);
    sql("ALTER VIEW tag_values OWNER TO " + roles.collector);
    sql("ALTER VIEW set_2_values OWNER TO " + roles.collector);
    sql("DROP FUNCTION collect_make_views");
    r = collect("a.BIN");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("made by an earlier snaplog, and this role may not bring it up to date"),
              std::string::npos)
        << r.err;
    sql("GRANT " + roles.collector + " TO " + roles.admin);
    init = run_snaplog({"collect", "--init-db", "--grant", roles.collector, "--db", as_admin});
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_NE(init.out.find("; " + roles.collector + " still owns in public what it made there "
                            "before: operator &(bigint,integer), planted(bigint,integer) (drop "
                            "what is not yours)"),
              std::string::npos)
        << init.out;
    EXPECT_NE(as_role(target(), roles.collector, "CREATE TABLE public.notes (x int)").status, 0);
    EXPECT_EQ(sql("SELECT string_agg(DISTINCT viewowner, ' ') FROM pg_views "
                  "WHERE schemaname = 'public'"),
              roles.admin);
    support::write_file(dir.file("c.BIN"),
                        support::log_image({"N7:0", "N7:7"}, {{t0 + 40, 3, 4}}, t0 + 35));
    r = collect("c.BIN");
    ASSERT_EQ(r.status, 0) << r.err;
    read = as_role(target(), roles.reader,
                   "SELECT count(*) FROM tag_values WHERE name = 'Oven temperature'");
    EXPECT_EQ(read.out, "6\n") << read.err;
    read = as_role(target(), roles.reader, "SELECT \"N7:5\", \"N7:6\" FROM set_2_values");
    EXPECT_EQ(read.out, "8|9\n") << read.err;
}

TEST_F(CollectPgTest, ACollectorMeetingAnOlderSchemaSaysOnceWhatTheAdminMustRunAndStops) {
    const ThreeRoles roles = three_roles([&](const std::string& q) { return sql(q); }, db_);
    const std::string as_admin = target() + " user=" + roles.admin;
    ASSERT_EQ(run_snaplog({"collect", "--init-db", "--grant", roles.collector, "--grant-read",
                           roles.reader, "--db", as_admin})
                  .status,
              0);
    TempDir dir;
    support::write_file(dir.file("a.BIN"),
                        support::log_image({"N7:0", "N7:1"}, records(0, 4, 0), t0));
    const auto collect = [&](const std::vector<std::string>& more) {
        std::vector<std::string> args{"-s", "INT", "30", SNAPLOG_BINARY, "collect",
                                      dir.file("a.BIN"), "--db",
                                      target() + " user=" + roles.collector};
        args.insert(args.end(), more.begin(), more.end());
        return support::run_program("/usr/bin/timeout", args);
    };
    ASSERT_EQ(collect({"--once"}).status, 0);
    // An older version (as when a newer snaplog meets a database its admin
    // has not brought up yet): the collector may not change collect_schema.
    sql("UPDATE collect_schema SET version = 3");
    const std::string told = "the database is of collect schema version 3, this snaplog writes "
                             "version 5, and this role may not bring it up to date; an admin "
                             "must run snaplog collect --init-db --db postgresql://ADMIN@HOST/DB";
    for (const std::vector<std::string>& more :
         {std::vector<std::string>{"--once"}, std::vector<std::string>{}}) {
        const auto r = collect(more);
        EXPECT_EQ(r.status, 1) << r.err; // not 124: it stopped by itself
        const auto at = r.err.find(told);
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(told, at + 1), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("trying again"), std::string::npos) << r.err;
    }
    EXPECT_EQ(sql("SELECT version FROM collect_schema"), "3");
    ASSERT_EQ(run_snaplog({"collect", "--init-db", "--db", as_admin}).status, 0);
    EXPECT_EQ(sql("SELECT version FROM collect_schema"), "5");
    LogBuilder more;
    more.record({t0 + 10, 5, 6});
    more.append_to(dir.file("a.BIN"));
    const auto r = collect({"--once"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto read = as_role(target(), roles.reader, "SELECT count(*) FROM set_1_values");
    EXPECT_EQ(read.out, "5\n") << read.err;
}

TEST_F(CollectPgTest, ACollectorKilledWithACopyOpenLeavesNoPartOfItsBatch) {
    TempDir dir;
    const std::string log = dir.file("big.BIN");
    // 1.5 million records of 2 columns: some batches of 4 MiB, each a COPY
    // that takes the server a while.
    support::write_file(log, support::log_image({"N7:0", "N7:1"}, records(0, 1500000, 0), t0));
    Background collector({"collect", log, "--once", "--quiet", "--db", target()});
    bool copying = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!copying && std::chrono::steady_clock::now() < end) {
        copying = sql("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND "
                      "query LIKE 'COPY rows_%'") != "0";
    }
    ASSERT_TRUE(copying) << "no COPY was seen open";
    ASSERT_TRUE(collector.kill(SIGKILL));
    // The server rolls the open transaction back once it sees the client go.
    std::string open = "1";
    for (int i = 0; i < 100 && open != "0"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        open = sql("SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                   "'snaplog collect'");
    }
    EXPECT_EQ(open, "0");
    EXPECT_EQ(sql("SELECT (SELECT count(*) FROM rows_1) = (SELECT next_record FROM logs)"), "t");
    EXPECT_NE(sql("SELECT next_record FROM logs"), "1500000");

    const auto again = run_snaplog({"collect", log, "--once", "--quiet", "--db", target()});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(stored_values(log, 2), csv_values(log));
}

TEST_F(CollectPgTest, RecordsTheDatabaseRefusesForGoodStopTheirSourceOnly) {
    TempDir dir;
    const std::string a = dir.file("a.BIN");
    const std::string b = dir.file("b.BIN");
    support::write_file(a, support::log_image({"N7:0", "N7:1"}, {{t0, 1, 1}}, t0));
    support::write_file(b, support::log_image({"N7:5"}, {{t0, 1}}, t0 + 1));
    ASSERT_EQ(run_snaplog({"collect", a, b, "--once", "--db", target()}).status, 0);
    // A rule of the plant's database that a's next record breaks (a check
    // violation, SQLSTATE 23514): retrying cannot mend it.
    sql("ALTER TABLE rows_1 ADD CONSTRAINT small_words CHECK (c0 < 1000)");
    LogBuilder more_a;
    more_a.record({t0 + 1, 5000, 2});
    more_a.append_to(a);
    LogBuilder more_b;
    more_b.record({t0 + 1, 2});
    more_b.append_to(b);
    const auto r = run_snaplog({"collect", a, b, "--once", "--db", target()});
    EXPECT_NE(r.err.find(a + ": stopped: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("SQLSTATE 23514"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("waiting and trying again"), std::string::npos) << r.err;
    EXPECT_EQ(sql("SELECT string_agg(next_record::text, ' ' ORDER BY id) FROM logs"), "1 2");

    // A log wider than a table may be (1,600 columns) is stored all the
    // same, in parts, beside b.
    const std::string wide = dir.file("wide.BIN");
    std::vector<std::string> addresses;
    std::vector<std::uint32_t> words{t0};
    for (int i = 0; i < 1700; ++i) {
        addresses.push_back("N7:" + std::to_string(i));
        words.push_back(static_cast<std::uint32_t>(i));
    }
    support::write_file(wide, support::log_image(addresses, {words}, t0 + 2));
    more_b.append_to(b);
    const auto w = run_snaplog({"collect", wide, b, "--once", "--db", target()});
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.err.find("stopped"), std::string::npos) << w.err;
    EXPECT_EQ(sql("SELECT string_agg(next_record::text, ' ' ORDER BY id) FROM logs"), "1 3 1");
    EXPECT_EQ(sql("SELECT rows_table FROM column_sets WHERE columns = 1700"),
              "rows_3 rows_3_2");
    EXPECT_EQ(sql("SELECT c849 || ' ' || c850 || ' ' || c1699 FROM rows_3 JOIN rows_3_2 "
                  "USING (log, record)"),
              "849 850 1699");
}

// A log of three tables' width, collected by a collecting role through the
// admin's functions and read whole by a reading role.
TEST_F(CollectPgTest, AWideLogGoesInThroughTheAdminsFunctionsAndReadsWholeForTheReader) {
    const std::string collector = "collector_" + db_.substr(2, 20);
    const std::string reader = "reader_" + db_.substr(2, 20);
    for (const std::string& role : {collector, reader}) {
        sql("DROP ROLE IF EXISTS " + role);
        sql("CREATE ROLE " + role + " LOGIN");
    }
    const auto init = run_snaplog({"collect", "--init-db", "--grant", collector, "--grant-read",
                                   reader, "--db", target()});
    ASSERT_EQ(init.status, 0) << init.err;
    TempDir dir;
    const std::string log = dir.file("wide.BIN");
    std::vector<std::string> addresses;
    for (int i = 0; i < 2000; ++i) {
        addresses.push_back((i % 5 == 4 ? "F" : "N") + std::to_string(10 + i / 500) + ":" +
                            std::to_string(i % 500));
    }
    std::vector<std::vector<std::uint32_t>> rows;
    for (std::uint32_t k = 0; k < 6; ++k) {
        std::vector<std::uint32_t> r{t0 + k / 2};
        for (std::uint32_t i = 0; i < addresses.size(); ++i) {
            r.push_back(i % 5 == 4 ? std::bit_cast<std::uint32_t>(static_cast<float>(i + 0.5 * k))
                                   : (k * 3 + i) & 0xFFFF);
        }
        rows.push_back(r);
    }
    support::write_file(log, support::log_image(addresses, rows, t0));
    const auto r = run_snaplog({"collect", log, "--once", "--db", target() + " user=" + collector});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sql("SELECT rows_table FROM column_sets"), "rows_1 rows_1_2 rows_1_3");
    EXPECT_EQ(sql("SELECT string_agg(c.relname || ' ' || (SELECT count(*) FROM pg_attribute a "
                  "WHERE a.attrelid = c.oid AND a.attname ~ '^c[0-9]+$'), ', ' ORDER BY c.relname) "
                  "FROM pg_class c WHERE c.relname ~ '^rows_1(_[0-9])?$'"),
              "rows_1 667, rows_1_2 667, rows_1_3 666");
    const auto from_log = run_snaplog({"csv", log});
    for (const std::string& who : {collector, reader}) {
        SCOPED_TRACE(who);
        const auto from_db = run_snaplog({"csv", "--db", target() + " user=" + who});
        ASSERT_EQ(from_db.status, 0) << from_db.err;
        EXPECT_TRUE(from_db.out == from_log.out) << "the wide set reads otherwise than its log";
    }
    const auto read = as_role(target(), reader,
                              "SELECT (SELECT count(*) FROM tag_values) || ' ' || "
                              "(SELECT \"F13:499\" FROM set_1_3_values WHERE record = 5)");
    EXPECT_EQ(read.out, "12000 2001.5\n") << read.err;
    EXPECT_NE(as_role(target(), collector, "DROP TABLE rows_1_2").status, 0);
}

// Waits until the database holds `n` rows of rows_1, up to `limit`.
bool wait_rows(const std::function<std::string(const std::string&)>& sql, int n,
               std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        try {
            if (sql("SELECT count(*) FROM rows_1") == std::to_string(n)) {
                return true;
            }
        } catch (const std::runtime_error&) {
            // not made yet, or the server is restarting
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST_F(CollectPgTest, ALiveLogGoesInOnceThroughServerAndCollectorFaults) {
    TempDir dir;
    const std::string log = dir.file("live.BIN");
    support::write_file(log, support::log_image({"N7:0", "N7:1"}, records(0, 20, 0), t0));
    std::uint32_t written = 20;
    const auto write_more = [&](std::uint32_t n) {
        LogBuilder b;
        for (const auto& r : records(written, n, 0)) {
            b.record(r);
        }
        b.append_to(log);
        written += n;
    };
    const auto q = [&](const std::string& s) { return sql(s); };
    auto collector = std::make_unique<Background>(
        std::vector<std::string>{"collect", log, "--db", target(), "--spill", dir.file("spill")});
    ASSERT_TRUE(wait_rows(q, 20, std::chrono::seconds(20))) << collector->err();

    // The server killed while records keep coming, then started again.
    write_more(30);
    server->kill_hard();
    write_more(30);
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(wait_rows(q, 80, std::chrono::seconds(30))) << collector->err();

    // The collector's session ended by an admin.
    sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
        "'snaplog collect'");
    write_more(25);
    ASSERT_TRUE(wait_rows(q, 105, std::chrono::seconds(30))) << collector->err();

    // The server stopped for a while as the log grows: said once, not on every try.
    ASSERT_TRUE(server->stop());
    for (int i = 0; i < 10; ++i) {
        write_more(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(wait_rows(q, 155, std::chrono::seconds(30))) << collector->err();
    const std::string err = collector->err();
    std::size_t waits = 0;
    for (std::size_t at = err.find("waiting and trying again"); at != std::string::npos;
         at = err.find("waiting and trying again", at + 1)) {
        ++waits;
    }
    EXPECT_LE(waits, 6u) << err; // a few distinct troubles, not one line per try
    EXPECT_NE(err.find("writing again"), std::string::npos) << err;

    // The collector killed with records coming (a COPY may be open), then run again.
    for (int kill = 0; kill < 5; ++kill) {
        write_more(40);
        std::this_thread::sleep_for(std::chrono::milliseconds(30 * kill));
        collector->kill(SIGKILL);
        collector = std::make_unique<Background>(
            std::vector<std::string>{"collect", log, "--db", target(), "--spill", dir.file("spill")});
    }
    ASSERT_TRUE(wait_rows(q, static_cast<int>(written), std::chrono::seconds(30)))
        << collector->err();
    collector->kill(SIGTERM);
    EXPECT_EQ(stored_values(log, 2), csv_values(log));
}

// `n` records of `columns` words from record `from` on, a second for each
// four; each word tells its record and column apart.
std::vector<std::vector<std::uint32_t>> wide(std::uint32_t from, std::uint32_t n,
                                             std::uint32_t columns) {
    std::vector<std::vector<std::uint32_t>> out;
    for (std::uint32_t i = from; i < from + n; ++i) {
        std::vector<std::uint32_t> r{t0 + i / 4};
        for (std::uint32_t c = 0; c < columns; ++c) {
            r.push_back(i * 10 + c);
        }
        out.push_back(r);
    }
    return out;
}

// The server stopped while the module makes the log anew twice (a new list
// each time), then started: what the collector read meanwhile waits in its
// spill and goes in once. Every record of the three logs is stored once;
// what each log may have got after the collector's last look is an
// open-ended gap, and nothing else is. With `kills`, the collector is killed
// after each step and started again (the last time after the server is
// back).
void stopped_while_made_anew_twice(support::PgServer& server, const std::string& target,
                                   const std::function<std::string(const std::string&)>& sql,
                                   bool kills) {
    TempDir dir;
    const std::string log = dir.file("SNAPREC.BIN");
    const std::filesystem::path spill = std::filesystem::path(dir.file("spill")) / "spill.bin";
    const auto append = [&](std::uint32_t from, std::uint32_t n, std::uint32_t columns) {
        LogBuilder b;
        for (const auto& r : wide(from, n, columns)) {
            b.record(r);
        }
        b.append_to(log);
    };
    support::write_file(log, support::log_image({"N7:0", "N7:1"}, wide(0, 5, 2), t0));
    const std::vector<std::string> args{"collect", log, "--db", target, "--spill",
                                        dir.file("spill")};
    auto collector = std::make_unique<Background>(args);
    const auto eventually = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 300; ++i) {
            try {
                if (done()) {
                    return true;
                }
            } catch (const std::runtime_error&) {
                // the server not there (yet)
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    ASSERT_TRUE(eventually([&] { return sql("SELECT next_record FROM logs") == "5"; }))
        << collector->err();
    ASSERT_TRUE(server.stop());
    append(5, 8, 2);
    const auto spilled = [&](std::size_t columns, std::uint64_t end) {
        return eventually([&] { return spilled_end(spill, columns) == end; });
    };
    const auto again = [&] {
        if (kills) {
            EXPECT_TRUE(collector->kill(SIGKILL));
            collector = std::make_unique<Background>(args);
        }
    };
    ASSERT_TRUE(spilled(2, 13)) << collector->err();
    again();
    support::write_file(log, support::log_image({"N7:0", "N7:1", "N7:2"}, wide(0, 4, 3), t0 + 40));
    ASSERT_TRUE(spilled(3, 4)) << collector->err();
    append(4, 2, 3);
    ASSERT_TRUE(spilled(3, 6)) << collector->err();
    again();
    support::write_file(log, support::log_image({"N7:0", "N7:1", "N7:2", "N7:3"}, wide(0, 3, 4),
                                                t0 + 80));
    ASSERT_TRUE(spilled(4, 3)) << collector->err();
    if (kills) {
        EXPECT_TRUE(collector->kill(SIGKILL));
        collector.reset();
    }
    ASSERT_TRUE(server.start());
    if (!collector) {
        collector = std::make_unique<Background>(args);
    }
    ASSERT_TRUE(eventually([&] {
        return sql("SELECT string_agg(next_record::text, ',' ORDER BY id) FROM logs") == "13,6,3";
    })) << collector->err();
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(spill); })) << collector->err();
    if (kills) {
        // The last collector has taken up the live log (its stop is then taken).
        ASSERT_TRUE(collector->wait_for_err("a known log", std::chrono::seconds(30)))
            << collector->err();
    }
    EXPECT_FALSE(collector->kill(SIGTERM));
    EXPECT_EQ(sql("SELECT string_agg(n, ' ' ORDER BY n) FROM (SELECT log || ':' || count(*) || ':' "
                  "|| count(DISTINCT record) || ':' || max(record) AS n FROM (SELECT log, record "
                  "FROM rows_1 UNION ALL SELECT log, record FROM rows_2 UNION ALL SELECT log, "
                  "record FROM rows_3) r GROUP BY log) g"),
              "1:13:13:12 2:6:6:5 3:3:3:2");
    EXPECT_EQ(sql("SELECT c1 FROM rows_1 WHERE record = 12"), "121");
    EXPECT_EQ(sql("SELECT string_agg(log || ':' || first_missing || ':' || "
                  "coalesce(end_missing::text, 'unknown'), ' ' ORDER BY log) FROM gaps"),
              "1:13:unknown 2:6:unknown");
}

TEST_F(CollectPgTest, TheServerStoppedWhileTheLogIsMadeAnewTwiceLosesNothingThatWasRead) {
    stopped_while_made_anew_twice(*server, target(), [&](const std::string& s) { return sql(s); },
                                  false);
}

TEST_F(CollectPgTest, TheSameWithTheCollectorKilledAtEachStep) {
    stopped_while_made_anew_twice(*server, target(), [&](const std::string& s) { return sql(s); },
                                  true);
}

} // namespace
} // namespace snaplog::test
