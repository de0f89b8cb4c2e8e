// Values as the plant means them, across the exports at once: one rounding
// rule in CSV, JSON and the sqlite view; headings that no spreadsheet runs;
// control bytes and 8-bit texts in headings and column names; check warning
// about address texts as the exports do.
#include "exact_rounding.h"
#include "float_cases.h"
#include "logs.h"
#include "run_snaplog.h"
#include "sqlite_query.h"

#include "snaplog/column_view.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace snaplog::test {
namespace {

namespace fs = std::filesystem;

class ValuesTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path log = dir / "log.bin";
    fs::path db = dir / "log.db";
};

// The lines of a text with CRLF line ends.
std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 2;
    }
    return lines;
}

// `units` of 10^-from rounded to units of 10^-to (to <= from), half away from
// zero, in whole numbers: the rule worked out apart from the code under test.
std::int64_t round_units(std::int64_t units, int from, int to) {
    std::int64_t p = 1;
    for (int i = to; i < from; ++i) {
        p *= 10;
    }
    const std::int64_t q = ((units < 0 ? -units : units) + p / 2) / p;
    return units < 0 ? -q : q;
}

// The text of `units` of 10^-places with `places` decimals: (-2215, 2) gives
// "-22.15"; zero has no sign.
std::string fixed(std::int64_t units, int places) {
    std::int64_t p = 1;
    for (int i = 0; i < places; ++i) {
        p *= 10;
    }
    const std::int64_t whole = (units < 0 ? -units : units) / p;
    std::string text = (units < 0 ? "-" : "") + std::to_string(whole);
    if (places > 0) {
        const std::string part = std::to_string((units < 0 ? -units : units) % p + p);
        text += "." + part.substr(1);
    }
    return text;
}

// Ties on every other row: raw x 0.5 to no places, raw x 0.05 - 50 to one,
// twentieths logged as floats to one; "Valve position" to no places. CSV,
// JSON, the sqlite view and the collector's views all give the digits of the
// decimal value rounded half away from zero.
TEST_F(ValuesTest, OneRoundingRuleInCsvJsonAndTheSqliteView) {
    LogBuilder b;
    b.header(4).address("N7:0").address("N7:1").address("N7:2").address("F8:0");
    constexpr std::uint32_t rows = 1000;
    for (std::uint32_t i = 0; i < rows; ++i) {
        b.record(i, {i, i, i, float_bits(static_cast<float>(i) / 20)});
    }
    b.write(log);
    support::write_file(dir / "log.tags.csv", "address,name,unit,scale,offset,decimals\n"
                                              "N7:0,Half,V,0.5,0,0\n"
                                              "N7:1,Line speed,m/min,0.05,-50,1\n"
                                              "N7:2,Valve position,%,0.02040817,0,0\n"
                                              "F8:0,Flow,,1,0,1\n");
    const RunResult csv = run_snaplog({"csv", log.string(), "--epoch"});
    const RunResult json = run_snaplog({"json", log.string(), "--epoch"});
    const RunResult sqlite = run_snaplog({"sqlite", log.string(), db.string()});
    const fs::path plant = dir / "plant.db";
    const RunResult collect =
        run_snaplog({"collect", "--once", log.string(), "--db", plant.string(), "-q"});
    ASSERT_EQ(collect.status, 0) << collect.err;
    ASSERT_EQ(csv.status, 0) << csv.err;
    ASSERT_EQ(json.status, 0) << json.err;
    ASSERT_EQ(sqlite.status, 0) << sqlite.err;
    const std::vector<std::string> csv_rows = crlf_lines(csv.out);
    const std::vector<std::string> view =
        query(db, "SELECT \"Half\", \"Line speed\", \"Valve position\", \"Flow\" FROM "
                  "engineering ORDER BY record");
    // The collector's views: one column per tag, and one row per value.
    const std::vector<std::string> collected =
        query(plant, "SELECT \"Half\", \"Line speed\", \"Valve position\", \"Flow\" FROM "
                     "set_1_values ORDER BY record");
    const std::vector<std::string> speeds =
        query(plant, "SELECT value FROM tag_values WHERE name = 'Line speed' ORDER BY record");
    ASSERT_EQ(csv_rows.size(), rows + 1);
    ASSERT_EQ(view.size(), rows);
    ASSERT_EQ(collected.size(), rows);
    ASSERT_EQ(speeds.size(), rows);
    EXPECT_EQ(csv_rows[0], "DATE/TIME,Half [V],Line speed [m/min],Valve position [%],Flow");

    std::string want_json;
    for (std::uint32_t i = 0; i < rows; ++i) {
        const auto n = static_cast<std::int64_t>(i);
        const std::string half = fixed(round_units(5 * n, 1, 0), 0);
        const std::string speed = fixed(round_units(5 * n - 5000, 2, 1), 1);
        const std::string valve = fixed(round_units(n * 2040817, 8, 0), 0);
        const std::string flow = fixed(round_units(5 * n, 2, 1), 1);
        SCOPED_TRACE(i);
        EXPECT_EQ(csv_rows[i + 1],
                  std::to_string(i) + "," + half + "," + speed + "," + valve + "," + flow);
        want_json += "{\"DATE/TIME\":" + std::to_string(i) + ",\"Half\":" + half +
                     ",\"Line speed\":" + speed + ",\"Valve position\":" + valve +
                     ",\"Flow\":" + flow + "}\n";
        // The views' numbers are those of the CSV's digits.
        const std::string want[] = {half, speed, valve, flow};
        for (const std::string* row : {&view[i], &collected[i]}) {
            std::size_t at = 0;
            for (const std::string& w : want) {
                const std::size_t end = row->find('|', at);
                const std::string got = row->substr(at, end - at);
                EXPECT_EQ(std::strtod(got.c_str(), nullptr), std::strtod(w.c_str(), nullptr))
                    << got << " in a view, " << w << " in the CSV";
                at = end + 1;
            }
        }
        EXPECT_EQ(std::strtod(speeds[i].c_str(), nullptr), std::strtod(speed.c_str(), nullptr));
    }
    EXPECT_TRUE(json.out == want_json) << json.out.substr(0, 400);
    // Those that people check by hand: 2.5 gives 3, 21.5 gives 22, -47.85 gives
    // -47.9, 2.15 gives 2.2, 4.081634 gives 4.
    EXPECT_EQ(csv_rows[6], "5,3,-49.8,0,0.3");
    EXPECT_EQ(csv_rows[44], "43,22,-47.9,1,2.2");
    EXPECT_EQ(crlf_lines(run_snaplog({"csv", log.string(), "--epoch", "--columns", "Valve position",
                                      "--from", "200", "--to", "200"})
                             .out)[1],
              "200,4");
}

// Floats with decimals far above 2^23 units, -0.0, a scaled word without
// decimals and a float past 10^15: the digits each shows, the same on every
// path (csv, json, csv --db; and as doubles, the sqlite view and the
// collector's views).
TEST_F(ValuesTest, FloatsShowTheirOwnDigitsOnEveryPath) {
    const std::string row = write_float_cases(log);
    const RunResult csv = run_snaplog({"csv", log.string(), "--epoch"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(crlf_lines(csv.out).at(1), row);
    const RunResult json = run_snaplog({"json", log.string(), "--epoch"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::string want_json = "{\"DATE/TIME\":1";
    for (const FloatCase& c : float_cases()) {
        want_json += ",\"" + c.address + "\":" + c.text;
    }
    EXPECT_EQ(json.out, want_json + ",\"N7:0\":0.3}\n");

    ASSERT_EQ(run_snaplog({"sqlite", log.string(), db.string()}).status, 0);
    const fs::path plant = dir / "plant.db";
    const RunResult collect =
        run_snaplog({"collect", "--once", log.string(), "--db", plant.string(), "-q"});
    ASSERT_EQ(collect.status, 0) << collect.err;
    const RunResult again = run_snaplog({"csv", "--db", plant.string(), "--epoch"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(crlf_lines(again.out).at(1), row);

    std::string columns;
    for (const FloatCase& c : float_cases()) {
        columns += (columns.empty() ? "\"" : ", \"") + c.address + "\"";
    }
    // The scaled word without decimals: the double of the CSV's 0.3.
    const auto view = query_doubles(db, "SELECT " + columns + ", \"N7:0\" FROM engineering");
    const auto wide = query_doubles(plant, "SELECT " + columns + ", \"N7:0\" FROM set_1_values");
    EXPECT_EQ(query_doubles(plant, "SELECT value FROM tag_values WHERE address = 'N7:0'"),
              std::vector<std::vector<double>>{{0.3}});
    ASSERT_EQ(view.at(0).size(), float_cases().size() + 1);
    EXPECT_EQ(view[0].back(), 0.3);
    EXPECT_EQ(wide.at(0).back(), 0.3);
    const auto long_rows =
        query_doubles(plant, "SELECT value FROM tag_values WHERE address LIKE 'F8:%' "
                             "ORDER BY CAST(substr(address, 4) AS INTEGER)");
    ASSERT_EQ(view.size(), 1u);
    ASSERT_EQ(wide.size(), 1u);
    ASSERT_EQ(long_rows.size(), float_cases().size());
    for (std::size_t i = 0; i < float_cases().size(); ++i) {
        const FloatCase& c = float_cases()[i];
        SCOPED_TRACE(c.address + " " + c.text);
        for (const double got : {view[0][i], wide[0][i], long_rows[i][0]}) {
            EXPECT_EQ(got, c.number);
            EXPECT_EQ(std::signbit(got), std::signbit(c.number)) << got;
        }
    }
}

// A database of collect schema version 1 (floats as their exact binary
// value, the views of the window that moved digits) is brought to version 2
// when a collector opens it: its floats and views then show the same digits.
TEST_F(ValuesTest, ACollectDatabaseOfVersionOneIsMigratedOnOpen) {
    write_float_cases(log);
    const fs::path plant = dir / "plant.db";
    ASSERT_EQ(run_snaplog({"collect", "--once", log.string(), "--db", plant.string(), "-q"}).status,
              0);
    {
        // Back to version 1: floats as the float's exact double.
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(plant.string().c_str(), &h), SQLITE_OK);
        // and a view of its own, which the migration makes anew.
        std::string sql = "UPDATE collect_schema SET version = 1; DROP VIEW set_1_values; "
                          "CREATE VIEW set_1_values AS SELECT -1 AS \"F8:0\", -1 AS \"F8:3\", "
                          "-1 AS \"F8:8\"; UPDATE rows_1 SET ";
        for (std::size_t i = 0; i < float_cases().size(); ++i) {
            char value[64];
            std::snprintf(value, sizeof value, "%.17g",
                          static_cast<double>(float_cases()[i].value));
            sql += (i ? ", c" : "c") + std::to_string(i) + " = " +
                   (std::isinf(float_cases()[i].value) ? "9e999" : value);
        }
        ASSERT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(h);
    }
    EXPECT_EQ(query(plant, "SELECT c3 FROM rows_1"), std::vector<std::string>{"838860.8125"});
    // A reader reads it as it is; a collector migrates it.
    const RunResult read = run_snaplog({"csv", "--db", plant.string(), "--epoch"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(query(plant, "SELECT version FROM collect_schema"), std::vector<std::string>{"1"});
    const RunResult collect =
        run_snaplog({"collect", "--once", log.string(), "--db", plant.string(), "-q"});
    ASSERT_EQ(collect.status, 0) << collect.err;
    EXPECT_EQ(query(plant, "SELECT version FROM collect_schema"), std::vector<std::string>{"5"});
    EXPECT_EQ(query(plant, "SELECT c3, c8 FROM rows_1"), std::vector<std::string>{"838860.8|0.35"});
    const auto wide =
        query_doubles(plant, "SELECT \"F8:0\", \"F8:3\", \"F8:8\" FROM set_1_values");
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0], (std::vector<double>{1000000.0, 838860.8, 0.4}));
    // The same CSV as the log's, but for -0.0, which a version 1 table held
    // as 0.
    std::string row = crlf_lines(run_snaplog({"csv", log.string(), "--epoch"}).out).at(1);
    row.replace(row.find(",-0,"), 4, ",0,");
    EXPECT_EQ(crlf_lines(run_snaplog({"csv", "--db", plant.string(), "--epoch"}).out).at(1), row);
}

// A database of snaplog sqlite's layout 2 (a float's exact binary value from
// its bits) gets the floats' values on the next run, its records kept.
TEST_F(ValuesTest, AnSqliteExportOfLayoutTwoGetsTheFloatsValues) {
    write_float_cases(log);
    ASSERT_EQ(run_snaplog({"sqlite", log.string(), db.string()}).status, 0);
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.string().c_str(), &h), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(h, "DROP TABLE float_values; PRAGMA user_version = 2", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(h);
    }
    const RunResult r = run_snaplog({"sqlite", log.string(), db.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, db.string() + ": 0 new records, 1 in all\n");
    EXPECT_EQ(query(db, "PRAGMA user_version"), std::vector<std::string>{"3"});
    const auto view = query_doubles(db, "SELECT \"F8:0\", \"F8:3\", \"F8:8\" FROM engineering");
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view[0], (std::vector<double>{1000000.0, 838860.8, 0.4}));
}

// The SQL of the rule gives round_decimals()'s bits in SQLite, over floats
// that are hard to round (every power of two, those beside ties, random
// bits) at 0 to 6 places, and over words with scales and offsets.
TEST(RoundingSql, GivesTheRulesBitsInSqlite) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(db, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE v (x, d INTEGER, o REAL)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* add = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO v VALUES (?1, ?2, ?3)", -1, &add, nullptr),
              SQLITE_OK);
    const std::vector<RoundingCase> values = rounding_cases(20000, 20000);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& v : values) {
        sqlite3_bind_double(add, 1, v.v);
        sqlite3_bind_int(add, 2, v.d);
        sqlite3_bind_double(add, 3, v.offset);
        ASSERT_EQ(sqlite3_step(add), SQLITE_DONE);
        sqlite3_reset(add);
    }
    sqlite3_finalize(add);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    std::string power = "(CASE d";
    for (int k = 0; k <= max_decimals; ++k) {
        power += " WHEN " + std::to_string(k) + " THEN " + sql_number(power_of_ten(k));
    }
    power += " END)";
    const std::string sql =
        "SELECT " + rounding_sql_terms("x", power, "o") + " FROM v ORDER BY rowid";
    sqlite3_stmt* rounded = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &rounded, nullptr), SQLITE_OK) << sql;
    int wrong = 0;
    for (const auto& v : values) {
        ASSERT_EQ(sqlite3_step(rounded), SQLITE_ROW);
        const double got = sqlite3_column_double(rounded, 0);
        const double want = round_decimals(v.v, v.d, v.offset);
        if (std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(want) &&
            ++wrong <= 10) {
            ADD_FAILURE() << v.v << " to " << v.d << ": " << got << ", not " << want;
        }
    }
    sqlite3_finalize(rounded);
    EXPECT_EQ(wrong, 0);

    // A scaled word's value without decimals: the double of its 15
    // significant digits, as the CSV writes them, across the magnitudes.
    std::vector<double> scaled;
    for (const auto& v : values) {
        scaled.push_back(v.v);
    }
    std::mt19937_64 random(29);
    std::uniform_real_distribution<double> unit(1, 10);
    for (int e = -9; e <= 16; ++e) {
        for (int i = 0; i < 400; ++i) {
            scaled.push_back((i % 2 ? -1 : 1) * unit(random) * std::pow(10.0, e));
        }
        scaled.push_back(std::pow(10.0, e));
        scaled.push_back(std::nextafter(std::pow(10.0, e), 0.0));
    }
    scaled.push_back(0.30000000000000004);
    scaled.push_back(0.0);
    const std::string shown_sql = "SELECT " + shown_value_sql("?1");
    sqlite3_stmt* shown = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, shown_sql.c_str(), -1, &shown, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    wrong = 0;
    for (const double v : scaled) {
        sqlite3_bind_double(shown, 1, v);
        ASSERT_EQ(sqlite3_step(shown), SQLITE_ROW);
        const double got = sqlite3_column_double(shown, 0);
        sqlite3_reset(shown);
        char text[32];
        std::snprintf(text, sizeof text, "%.15g", v);
        const double a = std::fabs(v);
        const double want = a >= 1e-8 && a < 1e15 ? std::strtod(text, nullptr) : v;
        if (std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(want + 0.0) &&
            ++wrong <= 10) {
            ADD_FAILURE() << v << " shows " << text << ", not " << got;
        }
    }
    sqlite3_finalize(shown);
    EXPECT_EQ(wrong, 0) << "of " << scaled.size();
}

// The numbers the view is made of read back in SQLite as the very doubles
// the exports compute with (SQLite's reading of a decimal fraction is not
// always the nearest double, so they are written as mantissa and powers of two).
TEST(SqlNumbers, ReadBackAsTheSameDouble) {
    std::mt19937_64 random(7);
    std::vector<double> values = {0.05,
                                  0.1,
                                  -50,
                                  0.02040817,
                                  1e-300,
                                  5e-324,
                                  1.7976931348623157e308,
                                  -0.0,
                                  3,
                                  4503599627370497.0,
                                  1e22};
    std::uniform_real_distribution<double> unit(-1000, 1000);
    std::uniform_int_distribution<int> power(-40, 40);
    for (int i = 0; i < 3000; ++i) {
        values.push_back(unit(random) * std::pow(10.0, power(random)));
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    for (const double v : values) {
        const std::string sql = "SELECT " + sql_number(v);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_double(stmt, 0), v) << sql;
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
}

// A heading that begins with =, +, -, @, a tab or a CR gets a ' before it, with
// every separator and --excel; the numbers are untouched.
TEST_F(ValuesTest, HeadingsThatASpreadsheetWouldRunAreNeutralised) {
    LogBuilder b;
    b.header(5).address("=1+1").address("+A1").address("-B2").address("@C3").address("N7:0");
    b.record(1, {1, 2, 3, 4, 0xFFFF});
    std::string bytes = b.bytes();
    bytes.replace(104, 16, std::string("=NOW()") + std::string(10, '\0')); // the time heading
    LogBuilder patched;
    patched.text(bytes);
    patched.write(log);
    support::write_file(dir / "log.tags.csv", "address,name\n"
                                              "N7:0,\"=HYPERLINK(\"\"http://x\"\")\"\n");
    struct Case {
        std::vector<std::string> options;
        std::string heading;
        std::string row;
    };
    const Case cases[] = {
        {{}, "'=NOW(),'=1+1,'+A1,'-B2,'@C3,\"'=HYPERLINK(\"\"http://x\"\")\"", "1,1,2,3,4,-1"},
        {{"--sep", ";"},
         "'=NOW();'=1+1;'+A1;'-B2;'@C3;\"'=HYPERLINK(\"\"http://x\"\")\"",
         "1;1;2;3;4;-1"},
        {{"--sep", "tab"},
         "'=NOW()\t'=1+1\t'+A1\t'-B2\t'@C3\t\"'=HYPERLINK(\"\"http://x\"\")\"",
         "1\t1\t2\t3\t4\t-1"},
        {{"--sep", "|"},
         "'=NOW()|'=1+1|'+A1|'-B2|'@C3|\"'=HYPERLINK(\"\"http://x\"\")\"",
         "1|1|2|3|4|-1"},
        {{"--excel", "--decimal", ","},
         "\xEF\xBB\xBF'=NOW();'=1+1;'+A1;'-B2;'@C3;\"'=HYPERLINK(\"\"http://x\"\")\"",
         "1970-01-01 00:00:01;1;2;3;4;-1"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"csv", log.string()};
        if (c.options.empty() || c.options[0] != "--excel") {
            args.push_back("--epoch");
        }
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = run_snaplog(args);
        SCOPED_TRACE(c.heading);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.heading + "\r\n" + c.row + "\r\n");
    }

    // Tag names that begin with a tab or a CR, and numbers, which are never touched.
    support::write_file(dir / "log.tags.csv", "address,name,scale\n"
                                              "=1+1,\"\tTab\",\n"
                                              "+A1,\"\rCR\",\n"
                                              "N7:0,Level,-1\n");
    const RunResult r = run_snaplog({"csv", log.string(), "--epoch"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "'=NOW(),'\tTab,\"'\rCR\",'-B2,'@C3,Level\r\n1,1,2,3,4,1\r\n");
}

// Control bytes in an address text are shown as \xNN in the CSV heading and
// the sqlite column names; a UTF-8 address text is the same text in each.
TEST_F(ValuesTest, AddressTextsAreOneVisibleTextInEveryHeadingAndColumnName) {
    LogBuilder b;
    b.header(3)
        .address("A\x01"
                 "B")
        .address("X\xC3\x9C")
        .address("L\xDC");
    b.record(1, {1, 2, 3});
    b.write(log);
    const RunResult csv = run_snaplog({"csv", log.string(), "--epoch"});
    EXPECT_EQ(csv.out, "DATE/TIME,A\\x01B,X\xC3\x9C,L\xC3\x9C\r\n1,1,2,3\r\n") << csv.err;
    ASSERT_EQ(run_snaplog({"sqlite", log.string(), db.string()}).status, 0);
    EXPECT_EQ(query(db, "SELECT name FROM pragma_table_info('records')"),
              (std::vector<std::string>{"record", "time", "A\\x01B", "X\xC3\x9C", "L\xC3\x9C"}));
    EXPECT_EQ(query(db, "SELECT name FROM pragma_table_info('engineering')"),
              (std::vector<std::string>{"record", "time", "A\\x01B", "X\xC3\x9C", "L\xC3\x9C"}));
    EXPECT_EQ(query(db, "SELECT address FROM columns ORDER BY position"),
              (std::vector<std::string>{"A\x01"
                                        "B",
                                        "X\xC3\x9C", "L\xC3\x9C"}));
    EXPECT_EQ(run_snaplog({"sqlite", log.string(), db.string()}).status, 0); // and they match again
}

// check warns about address texts the notation does not know, as the exports do.
TEST_F(ValuesTest, CheckWarnsAboutAddressTextsAsTheExportsDo) {
    LogBuilder b;
    b.header(3).address("N7:0").address("XYZ").address("TEMP");
    b.record(1, {1, 2, 3});
    b.write(log);
    const RunResult check = run_snaplog({"check", log.string()});
    const RunResult csv = run_snaplog({"csv", log.string()});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, log.string() + ": sound: 1 records of 3 columns, 2 warnings\n");
    EXPECT_EQ(check.err, csv.err);
    EXPECT_NE(check.err.find("warning: column 2: XYZ is not an address"), std::string::npos)
        << check.err;
    EXPECT_NE(check.err.find("warning: column 3: TEMP is not an address"), std::string::npos)
        << check.err;
}

} // namespace
} // namespace snaplog::test
