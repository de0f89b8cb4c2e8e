// snaplog sqlite: the tables it makes, adding only new records, and refusing a
// database that holds another log.
#include "logs.h"
#include "run_snaplog.h"
#include "sqlite_query.h"

#include "snaplog/column_view.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace snaplog::test {
namespace {

// Exports a small binary log into an SQLite file by running the command itself, then reads the
// tables back with plain SQL, so the checks cover what a user of the database would see. The
// fixture gives each test its own log and database paths, and a test writes the log before it
// exports. A second export on the same paths is a rerun, which is how growth, refusal, migration
// and unchanged files are tested. Some tests alter the database by hand between runs, closing
// their handle before the command opens the file.
class SqliteTest : public ::testing::Test {
protected:
    // Works on whatever lies at the two paths now: the first call in a test makes the database, a
    // later one meets what the earlier run or the test itself left there.
    RunResult export_log() { return run_snaplog({"sqlite", log.string(), db.string()}); }
    // Must stay declared before log and db, whose initialisers use it: members are initialised in
    // the order of their declaration.
    TempDir dir;
    std::filesystem::path log = dir / "log.bin";
    std::filesystem::path db = dir / "log.db";
};

TEST_F(SqliteTest, MakesTypedTables) {
    three_column_log().write(log);
    const RunResult r = export_log();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, db.string() + ": 5 new records, 5 in all\n");

    EXPECT_EQ(
        query(db, "SELECT identity, version, status, nitems, ctime, created, type, "
                  "datetime, length(bytes) FROM header"),
        std::vector<std::string>{"VLMRLOG |2|0|3|1714564800|2024-05-01T12:00:00Z|4|DATE/TIME|120"});
    // Positions count from 0. This test writes no tags file, so the rows are what an export gives
    // without tags.
    EXPECT_EQ(query(db, "SELECT * FROM columns ORDER BY position"),
              (std::vector<std::string>{"0|N7:0|word|N7:0|N7:0||signed|NULL|1.0|0.0|NULL",
                                        "1|N7:1|word|N7:1|N7:1||signed|NULL|1.0|0.0|NULL",
                                        "2|F8:0|float|F8:0|F8:0||float|NULL|1.0|0.0|NULL"}));
    // F8:0 is an INTEGER here although it is a float column, since the table holds raw bits and
    // not values.
    EXPECT_EQ(query(db, "SELECT name, type FROM pragma_table_info('records')"),
              (std::vector<std::string>{"record|INTEGER", "time|INTEGER", "N7:0|INTEGER",
                                        "N7:1|INTEGER", "F8:0|INTEGER"}));
    // The stored 32 bits of every column; the view decodes them.
    EXPECT_EQ(query(db, "SELECT record, time, \"N7:0\", \"N7:1\", \"F8:0\", typeof(\"F8:0\") "
                        "FROM records ORDER BY record"),
              (std::vector<std::string>{"0|1714564800|0|65535|1069547520|integer",
                                        "1|1714564801|1|32767|3184315597|integer",
                                        "2|1714564801|2|32768|2139095039|integer",
                                        "3|1714564802|65535|7|1|integer",
                                        "4|1714564803|42|0|0|integer"}));
    // The same rows decoded: the word 65535 reads as -1 and 32768 as -32768 (signed 16 bits), the
    // float bits 1069547520 (0x3FC00000) as 1.5, and the bits 1 as the smallest subnormal,
    // 1.0e-45.
    EXPECT_EQ(query(db, "SELECT record, \"N7:0\", \"N7:1\", \"F8:0\", typeof(\"F8:0\") "
                        "FROM engineering ORDER BY record"),
              (std::vector<std::string>{"0|0|-1|1.5|real", "1|1|32767|-0.1|real",
                                        "2|2|-32768|3.4028235e+38|real", "3|-1|7|1.0e-45|real",
                                        "4|42|0|0.0|real"}));
}

TEST_F(SqliteTest, AddsOnlyTheNewRecordsOfAGrownLog) {
    three_column_log().write(log);
    ASSERT_EQ(export_log().status, 0);

    // Two records go on the end of the five already exported. Records are numbered from 0, so they
    // become 5 and 6, and the highest number is 6 while the count is 7.
    LogBuilder more;
    more.record(1714564900, {9, 9, float_bits(9.5f)}).record(1714564901, {10, 10, 0});
    more.append_to(log);
    RunResult r = export_log();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, db.string() + ": 2 new records, 7 in all\n");
    EXPECT_EQ(query(db, "SELECT count(*), max(record) FROM records"),
              std::vector<std::string>{"7|6"});
    EXPECT_EQ(query(db, "SELECT \"F8:0\" FROM engineering WHERE record = 5"),
              std::vector<std::string>{"9.5"});

    // With the log unchanged since the last run, nothing may be added twice.
    r = export_log();
    EXPECT_EQ(r.out, db.string() + ": 0 new records, 7 in all\n");
    EXPECT_EQ(query(db, "SELECT count(*) FROM records"), std::vector<std::string>{"7"});
}

TEST_F(SqliteTest, RefusesADatabaseThatHoldsAnotherLog) {
    // The log that takes the place of the exported one, and a piece of the error text that must
    // name the reason for the refusal.
    struct Case {
        const char* name;
        LogBuilder log;
        const char* message;
    };
    // Has the same columns but a later creation time, 35,200 s after the first log's 12:00:00,
    // hence 21:46:40. It also has fewer records than the database, so the expected message shows
    // that the creation time is reported ahead of the missing records.
    HeaderFields later;
    later.nitems = 3;
    later.ctime = 1714600000;
    LogBuilder other;
    other.header(later).address("N7:0").address("N7:1").address("F8:0").record(1, {1, 1, 1});

    // Keeps the 159 bytes ahead of the records and three records of 16 bytes (a time and three
    // values of 4 bytes each). The database's last record is number 4, which a log of three
    // records cannot reach.
    LogBuilder shorter;
    shorter.text(three_column_log().bytes().substr(0, 159 + 3 * 16));

    LogBuilder changed_last = three_column_log();
    std::string bytes = changed_last.bytes();
    // The last record fills the final 16 bytes: its time comes first, so N7:0 starts 12 bytes from
    // the end, low byte first. Changing that byte leaves the size, the header and the columns
    // alike, so only a comparison of the record itself can tell the logs apart.
    bytes[bytes.size() - 12] = 43; // record 4's N7:0: 42 -> 43
    changed_last = LogBuilder{};
    changed_last.text(bytes);

    // Five records, as many as were exported, so the log does not count as cut. The differing text
    // is at position 1, which the message counts from one as column 2. The records differ as well,
    // so the columns must be compared before the last record for this message to appear.
    LogBuilder other_texts;
    other_texts.header(3).address("N7:0").address("N7:2").address("F8:0");
    for (int i = 0; i < 5; ++i) {
        other_texts.record(1, {0, 0, 0});
    }

    const Case cases[] = {
        {"another creation time", other,
         "holds another log (created 2024-05-01T12:00:00Z, 3 columns), not this one (created "
         "2024-05-01T21:46:40Z, 3 columns); nothing was added"},
        {"cut", shorter, "holds records up to 4, the log only 3"},
        {"last record differs", changed_last, "its record 4 differs from the log's"},
        {"other address texts", other_texts, "its column 2 does not match the log's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new database and the original log; otherwise it would meet the
        // log that the case before left at the same path.
        std::filesystem::remove(db);
        three_column_log().write(log);
        ASSERT_EQ(export_log().status, 0);
        c.log.write(log);
        const RunResult r = export_log();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        // 0 + 1 + 2 + 65535 + 42 = 65580, the sum of the original N7:0 values. The changed log
        // would give 65581, so the sum also shows that no stored record was overwritten.
        EXPECT_EQ(query(db, "SELECT count(*), max(record), sum(\"N7:0\") FROM records"),
                  std::vector<std::string>{"5|4|65580"}); // untouched
    }
}

TEST_F(SqliteTest, RefusesTablesItDidNotMake) {
    three_column_log().write(log);
    // A table with a name the export uses, but with other columns, is there before the first run.
    // The run must fail and leave its row alone.
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.string().c_str(), &handle), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(handle, "CREATE TABLE records (a, b); INSERT INTO records VALUES (1, 2)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(handle);
    const RunResult r = export_log();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tables that snaplog did not make"), std::string::npos) << r.err;
    EXPECT_EQ(query(db, "SELECT * FROM records"), std::vector<std::string>{"1|2"});
}

TEST_F(SqliteTest, ColumnNamesAreUniqueAndAddressTextsStayData) {
    LogBuilder b;
    // SQLite compares column names without regard to case, so n7:0 clashes with N7:0, and TIME
    // with the table's own time column; each gets a #2. The last text holds a double quote and a
    // parenthesis, which would end the quoted name and the column list early if the quote were not
    // escaped.
    b.header(4).address("N7:0").address("n7:0").address("TIME").address("X\");DROP--");
    b.record(7, {1, 2, 3, 4});
    b.write(log);
    const RunResult r = export_log();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        query(db, "SELECT name FROM pragma_table_info('records')"),
        (std::vector<std::string>{"record", "time", "N7:0", "n7:0#2", "TIME#2", "X\");DROP--"}));
    EXPECT_EQ(query(db, "SELECT * FROM records"), std::vector<std::string>{"0|7|1|2|3|4"});
    // A rerun has to arrive at the same suffixed names, or it would take its own table for one
    // that does not match the log.
    EXPECT_EQ(export_log().status, 0); // and the names match on the next run
}

// Every column's 32 bits come back as the log holds them: NaNs with their
// payloads, -0.0, infinities, subnormals; the view gives each float's value
// (the double of its shortest text), -0.0 too.
TEST_F(SqliteTest, RecordsKeepTheLogsExactBits) {
    // The index is also the record number: the first three are NaNs, and -0.0 is at index 3, which
    // the query for record 3 at the end relies on.
    const std::uint32_t floats[] = {0x7FC00001u, 0xFFC12345u, 0x7F800001u, 0x80000000u,
                                    0x7F800000u, 0xFF800000u, 0x00000001u, 0x807FFFFFu,
                                    0x3F800000u, 0xC2F6E979u, 0x7F7FFFFFu, 0x00800000u};
    LogBuilder b;
    b.header(2).address("F8:0").address("N7:0");
    for (std::size_t i = 0; i < std::size(floats); ++i) {
        b.record(static_cast<std::uint32_t>(i), {floats[i], 0xFFFFu});
    }
    b.write(log);
    ASSERT_EQ(export_log().status, 0);
    const std::vector<std::string> stored =
        query(db, "SELECT \"F8:0\", \"N7:0\" FROM records ORDER BY record");
    // NULL is turned into an empty text first, because SQLite's printf would format it as a zero
    // and a NaN would then look like a number.
    const std::vector<std::string> values =
        query(db, "SELECT CASE WHEN \"F8:0\" IS NULL THEN '' ELSE printf('%!.20g', \"F8:0\") "
                  "END, \"N7:0\" FROM engineering ORDER BY record");
    ASSERT_EQ(stored.size(), std::size(floats));
    ASSERT_EQ(values.size(), std::size(floats));
    for (std::size_t i = 0; i < std::size(floats); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stored[i], std::to_string(floats[i]) + "|65535");
        const float f = std::bit_cast<float>(floats[i]);
        std::string want;
        if (std::isnan(f)) {
            want = "|-1"; // NULL
        } else if (std::isinf(f)) {
            want = (f < 0 ? "-Inf" : "Inf") + std::string("|-1");
        } else {
            char text[64];
            std::snprintf(text, sizeof text, "%.20g", float_value(f));
            want = std::string(text) + "|-1";
        }
        // SQLite's printf may use fewer digits; compare the numbers.
        const std::string got = values[i];
        // strtod stops at the '|', so only the float is compared here. NaN and the infinities have
        // no digits to vary and are compared as text, together with the word.
        if (std::isfinite(f)) {
            EXPECT_EQ(std::strtod(got.c_str(), nullptr), float_value(f)) << got;
        } else {
            EXPECT_EQ(got, want);
        }
    }
    // -0.0 equals 0.0 in the comparison above, so the sign needs a check of its own, on the double
    // itself and not on its text.
    const auto zero = query_doubles(db, "SELECT \"F8:0\" FROM engineering WHERE record = 3");
    ASSERT_EQ(zero.size(), 1u);
    EXPECT_TRUE(zero[0][0] == 0 && std::signbit(zero[0][0])) << "-0.0 lost";
}

// A database of the layout before (floats as REAL, a NaN as NULL) gets its
// records anew from the log, exact; one of a newer layout is refused.
TEST_F(SqliteTest, AnOlderDatabaseIsMadeAnewANewerOneRefused) {
    LogBuilder b;
    b.header(2).address("N7:0").address("F8:0");
    // A NaN with a payload and a -0.0: the old layout keeps the first only as NULL, so its exact
    // bits can come back only from the log.
    b.record(1, {5, 0x7FC00001u}).record(2, {6, 0x80000000u});
    b.write(log);
    ASSERT_EQ(export_log().status, 0);
    {
        // Turn it into the old layout: floats as REAL, user_version 0.
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(db.string().c_str(), &handle), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(handle,
                         "DROP VIEW engineering; DROP TABLE records; DROP TABLE float_values; "
                         "CREATE TABLE records (record INTEGER PRIMARY KEY, time INTEGER NOT "
                         "NULL, \"N7:0\" INTEGER, \"F8:0\" REAL); INSERT INTO records VALUES "
                         "(0, 1, 5, NULL); PRAGMA user_version = 0",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(handle);
    }
    // The old table held one record, yet both are reported as new: the records are read again from
    // the start, not added after the old one.
    RunResult r = export_log();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("made by an older snaplog"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, db.string() + ": 2 new records, 2 in all\n");
    // 2143289345 is 0x7FC00001 and 2147483648 is 0x80000000, the bits written to the log above.
    EXPECT_EQ(query(db, "SELECT * FROM records"),
              (std::vector<std::string>{"0|1|5|2143289345", "1|2|6|2147483648"}));
    EXPECT_EQ(query(db, "PRAGMA user_version"), std::vector<std::string>{"3"});

    {
        sqlite3* handle = nullptr;
        // One above the version the export has just written, with the tables left as they are, so
        // the number alone must cause the refusal.
        ASSERT_EQ(sqlite3_open(db.string().c_str(), &handle), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(handle, "PRAGMA user_version = 4", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(handle);
    }
    r = export_log();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("made by a newer snaplog (layout 4, this one makes 3)"), std::string::npos)
        << r.err;
}

// A rerun that adds no record leaves the file as it was, byte for byte; one
// with new records or new tags changes it.
TEST_F(SqliteTest, ARerunThatAddsNothingLeavesTheFileAsItWas) {
    three_column_log().write(log);
    // The command line does not name this file; it is found beside log.bin by its name.
    support::write_file(dir / "log.tags.csv",
                        "address,name,scale,offset,decimals\nN7:1,Speed,0.05,1,1\n");
    ASSERT_EQ(export_log().status, 0);
    const std::string first = support::read_file(db);
    RunResult r = export_log();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, db.string() + ": 0 new records, 5 in all\n");
    // Compared inside EXPECT_TRUE, so a failure prints the message and not two whole binary files.
    EXPECT_TRUE(support::read_file(db) == first) << "the database file changed";

    // Only the offset changes, from 1 to 2, while the log stays the same: new tags must reach the
    // database even when there are no new records.
    support::write_file(dir / "log.tags.csv",
                        "address,name,scale,offset,decimals\nN7:1,Speed,0.05,2,1\n");
    ASSERT_EQ(export_log().status, 0);
    EXPECT_FALSE(support::read_file(db) == first);
    // The changed file is the new baseline: once the new tags are stored, another run must again
    // write nothing.
    const std::string second = support::read_file(db);
    ASSERT_EQ(export_log().status, 0);
    EXPECT_TRUE(support::read_file(db) == second) << "the database file changed";
}

} // namespace
} // namespace snaplog::test
