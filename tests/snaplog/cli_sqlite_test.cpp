// snaplog sqlite: the tables it makes, adding only new records, and refusing a
// database that holds another log.
#include "logs.h"
#include "run_snaplog.h"
#include "sqlite_query.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

namespace snaplog::test {
namespace {

class SqliteTest : public ::testing::Test {
protected:
    RunResult export_log() { return run_snaplog({"sqlite", log.string(), db.string()}); }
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
    EXPECT_EQ(
        query(db, "SELECT * FROM columns ORDER BY position"),
        (std::vector<std::string>{"0|N7:0|word|N7:0|N7:0||unsigned|NULL|1.0|0.0|NULL",
                                        "1|N7:1|word|N7:1|N7:1||unsigned|NULL|1.0|0.0|NULL",
                                        "2|F8:0|float|F8:0|F8:0||float|NULL|1.0|0.0|NULL"}));
    EXPECT_EQ(query(db, "SELECT name, type FROM pragma_table_info('records')"),
              (std::vector<std::string>{"record|INTEGER", "time|INTEGER", "N7:0|INTEGER",
                                        "N7:1|INTEGER", "F8:0|REAL"}));
    EXPECT_EQ(query(db, "SELECT record, time, \"N7:0\", \"N7:1\", typeof(\"N7:1\"), \"F8:0\", "
                        "typeof(\"F8:0\") FROM records ORDER BY record"),
              (std::vector<std::string>{"0|1714564800|0|65535|integer|1.5|real",
                                        "1|1714564801|1|32767|integer|-0.100000001490116|real",
                                        "2|1714564801|2|32768|integer|3.40282346638529e+38|real",
                                        "3|1714564802|65535|7|integer|1.40129846432482e-45|real",
                                        "4|1714564803|42|0|integer|0.0|real"}));
}

TEST_F(SqliteTest, AddsOnlyTheNewRecordsOfAGrownLog) {
    three_column_log().write(log);
    ASSERT_EQ(export_log().status, 0);

    LogBuilder more;
    more.record(1714564900, {9, 9, float_bits(9.5f)}).record(1714564901, {10, 10, 0});
    more.append_to(log);
    RunResult r = export_log();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, db.string() + ": 2 new records, 7 in all\n");
    EXPECT_EQ(query(db, "SELECT count(*), max(record) FROM records"),
              std::vector<std::string>{"7|6"});
    EXPECT_EQ(query(db, "SELECT \"F8:0\" FROM records WHERE record = 5"),
              std::vector<std::string>{"9.5"});

    r = export_log();
    EXPECT_EQ(r.out, db.string() + ": 0 new records, 7 in all\n");
    EXPECT_EQ(query(db, "SELECT count(*) FROM records"), std::vector<std::string>{"7"});
}

TEST_F(SqliteTest, RefusesADatabaseThatHoldsAnotherLog) {
    struct Case {
        const char* name;
        LogBuilder log;
        const char* message;
    };
    HeaderFields later;
    later.nitems = 3;
    later.ctime = 1714600000;
    LogBuilder other;
    other.header(later).address("N7:0").address("N7:1").address("F8:0").record(1, {1, 1, 1});

    LogBuilder shorter;
    shorter.text(three_column_log().bytes().substr(0, 159 + 3 * 16));

    LogBuilder changed_last = three_column_log();
    std::string bytes = changed_last.bytes();
    bytes[bytes.size() - 12] = 43; // record 4's N7:0: 42 -> 43
    changed_last = LogBuilder{};
    changed_last.text(bytes);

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
        std::filesystem::remove(db);
        three_column_log().write(log);
        ASSERT_EQ(export_log().status, 0);
        c.log.write(log);
        const RunResult r = export_log();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(query(db, "SELECT count(*), max(record), sum(\"N7:0\") FROM records"),
                  std::vector<std::string>{"5|4|65580"}); // untouched
    }
}

TEST_F(SqliteTest, RefusesTablesItDidNotMake) {
    three_column_log().write(log);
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
    b.header(4).address("N7:0").address("n7:0").address("TIME").address("X\");DROP--");
    b.record(7, {1, 2, 3, 4});
    b.write(log);
    const RunResult r = export_log();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        query(db, "SELECT name FROM pragma_table_info('records')"),
        (std::vector<std::string>{"record", "time", "N7:0", "n7:0#2", "TIME#2", "X\");DROP--"}));
    EXPECT_EQ(query(db, "SELECT * FROM records"), std::vector<std::string>{"0|7|1|2|3|4"});
    EXPECT_EQ(export_log().status, 0); // and the names match on the next run
}

} // namespace
} // namespace snaplog::test
