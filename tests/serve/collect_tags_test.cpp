// snaplog collect taking a served log's tags from its server: the tag file
// serve applies comes with the feed and names the stored columns; a tag file
// changed on the serving PC makes a new column set from the records after,
// while the rows stored keep their names, whether the collector ran then or
// was started after; and the collector's own tags (--tags, a sources file's tags=)
// go before the server's.
#include "logs.h"
#include "serve_client.h"
#include "spill_probe.h"
#include "sqlite_query.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <memory>
#include <thread>

namespace snaplog::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t t0 = 1766556000;

LogBuilder records(uint32_t first, uint32_t n) {
    LogBuilder b;
    for (uint32_t k = first; k < first + n; ++k) {
        b.record(t0 + k, {k * 10, k + 1});
    }
    return b;
}

void write_log(const fs::path& path, uint32_t n) {
    HeaderFields f;
    f.nitems = 2;
    f.ctime = t0;
    LogBuilder b;
    b.header(f).address("N7:0").address("N7:1");
    support::write_file(path, b.bytes() + records(0, n).bytes());
}

std::string one(const fs::path& db, const std::string& sql) {
    const auto r = query(db, sql);
    return r.size() == 1 ? r[0] : "(" + std::to_string(r.size()) + " rows)";
}

// `sql`'s one answer once it is `want`, or what it is after 30 s.
std::string once_it_is(const fs::path& db, const std::string& sql, const std::string& want) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (got != want && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        got = one_when_there(db, sql);
    }
    return got;
}

// The names, units and scaling of every stored column, set by set.
const char* const stored_tags =
    "SELECT group_concat(column_set || ':' || address || '=' || name || '/' || unit || '/' || "
    "scale, ' ') FROM (SELECT * FROM set_columns ORDER BY column_set, position)";

TEST(CollectTags, ATagFileChangedOnThePcMakesANewColumnSetFromTheRecordsAfter) {
    TempDir dir;
    const fs::path log = dir / "line.bin";
    const fs::path tags = dir / "line.tags.csv";
    const fs::path db = dir / "plant.db";
    write_log(log, 5);
    support::write_file(tags, "address,name,unit,scale\nN7:0,Speed,m/min,0.1\n");
    auto serve = std::make_unique<Serve>(std::vector<std::string>{log.string()});
    const int port = serve->port();
    const std::string url = serve->url();
    auto collect = std::make_unique<Background>(
        std::vector<std::string>{"collect", url, "--db", db.string()});
    ASSERT_EQ(once_it_is(db, "SELECT count(*) FROM rows_1", "5"), "5") << collect->err();
    EXPECT_EQ(one(db, stored_tags), "1:N7:0=Speed/m/min/0.1 1:N7:1=N7:1//1.0");

    // The PC's tag file changed and its serve started again with it.
    serve.reset();
    support::write_file(tags, "address,name,unit,scale\nN7:0,Line speed,m/s,0.5\n");
    records(5, 3).append_to(log);
    serve = std::make_unique<Serve>(std::vector<std::string>{log.string()}, port);
    ASSERT_EQ(once_it_is(db, "SELECT count(*) FROM rows_2", "3"), "3") << collect->err();
    EXPECT_NE(collect->err().find(url + ": the server's tag file line.tags.csv changed: its "
                                        "records from 5 on go in with the new tags, as column "
                                        "set 2 (the rows stored before keep those of column set 1)"),
              std::string::npos)
        << collect->err();
    EXPECT_EQ(one(db, stored_tags),
              "1:N7:0=Speed/m/min/0.1 1:N7:1=N7:1//1.0 2:N7:0=Line speed/m/s/0.5 2:N7:1=N7:1//1.0");
    // History as it was: the old rows under the old names, each record once.
    EXPECT_EQ(one(db, "SELECT count(*), min(record), max(record) FROM rows_1"), "5|0|4");
    EXPECT_EQ(one(db, "SELECT min(record), max(record) FROM rows_2"), "5|7");
    EXPECT_EQ(one(db, "SELECT group_concat(generation || '/' || column_set || '/' || next_record) "
                      "FROM logs"),
              "0/1/5,1/2/8");
    RunResult r = run_snaplog({"csv", "--db", db.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "DATE/TIME,Speed [m/min],N7:1,Line speed [m/s]\r\n"
                     "2025-12-24T06:00:00Z,0,1,\r\n"
                     "2025-12-24T06:00:01Z,1,2,\r\n"
                     "2025-12-24T06:00:02Z,2,3,\r\n"
                     "2025-12-24T06:00:03Z,3,4,\r\n"
                     "2025-12-24T06:00:04Z,4,5,\r\n"
                     "2025-12-24T06:00:05Z,,6,25\r\n"
                     "2025-12-24T06:00:06Z,,7,30\r\n"
                     "2025-12-24T06:00:07Z,,8,35\r\n");

    // A collector started again goes on with the log's latest set: nothing twice.
    collect->kill(SIGINT);
    records(8, 2).append_to(log);
    collect = std::make_unique<Background>(
        std::vector<std::string>{"collect", url, "--db", db.string()});
    EXPECT_EQ(once_it_is(db, "SELECT count(*) FROM rows_2", "5"), "5") << collect->err();
    collect->kill(SIGINT);
    EXPECT_EQ(one(db, "SELECT count(*) FROM rows_1"), "5");
    EXPECT_EQ(one(db, "SELECT count(*) FROM logs"), "2");
    EXPECT_EQ(one(db, "SELECT count(*), count(DISTINCT record) FROM (SELECT record FROM rows_1 "
                      "UNION ALL SELECT record FROM rows_2)"),
              "10|10");

    // Changed again while no collector runs: the next one sees it.
    serve.reset();
    support::write_file(tags, "address,name,unit,scale\nN7:0,Belt speed,m/s,0.5\n");
    records(10, 2).append_to(log);
    serve = std::make_unique<Serve>(std::vector<std::string>{log.string()}, port);
    const RunResult again = run_snaplog({"collect", "--once", url, "--db", db.string()});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find(url + ": its tags are not those it was stored with: its records "
                                   "from 10 on go in with the new tags, as column set 3"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(one(db, "SELECT count(*), min(record) FROM rows_3"), "2|10");
    EXPECT_EQ(one(db, "SELECT name FROM set_columns WHERE column_set = 3 AND position = 0"),
              "Belt speed");
    EXPECT_EQ(one(db, "SELECT count(*) FROM rows_2"), "5");
}

// Tags changed while the database is away: the records read meanwhile go to
// the spill and in with the set they had, and the new tags take the records
// after them; each record once.
TEST(CollectTags, TagsChangedWhileTheDatabaseIsAwayTakeTheRecordsAfterTheSpill) {
    TempDir dir;
    const fs::path log = dir / "line.bin";
    const fs::path tags = dir / "line.tags.csv";
    const fs::path db = dir / "plant.db";
    const fs::path spill = dir / "spill";
    write_log(log, 4);
    support::write_file(tags, "address,name\nN7:0,Speed\n");
    auto serve = std::make_unique<Serve>(std::vector<std::string>{log.string()});
    const int port = serve->port();
    Background collect(
        {"collect", serve->url(), "--db", db.string(), "--spill", spill.string()});
    ASSERT_EQ(once_it_is(db, "SELECT count(*) FROM rows_1", "4"), "4") << collect.err();

    sqlite3* other = nullptr; // another program's write lock
    ASSERT_EQ(sqlite3_open(db.string().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    serve.reset();
    support::write_file(tags, "address,name\nN7:0,Line speed\n");
    records(4, 3).append_to(log);
    serve = std::make_unique<Serve>(std::vector<std::string>{log.string()}, port);
    std::string spilled;
    for (const auto end = std::chrono::steady_clock::now() + 30s;
         spilled != "3" && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms)) {
        spilled = std::to_string(spilled_total(spill / "spill.bin"));
    }
    ASSERT_EQ(spilled, "3") << collect.err();
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    ASSERT_EQ(once_it_is(db, "SELECT count(*) FROM rows_1", "7"), "7") << collect.err();
    records(7, 2).append_to(log);
    ASSERT_EQ(once_it_is(db, "SELECT count(*) FROM rows_2", "2"), "2") << collect.err();
    collect.kill(SIGINT);
    EXPECT_EQ(one(db, "SELECT min(record), max(record) FROM rows_2"), "7|8");
    EXPECT_EQ(one(db, "SELECT name FROM set_columns WHERE column_set = 2 AND position = 0"),
              "Line speed");
    EXPECT_EQ(one(db, "SELECT count(*), count(DISTINCT record) FROM (SELECT record FROM rows_1 "
                      "UNION ALL SELECT record FROM rows_2)"),
              "9|9");
    EXPECT_NE(collect.err().find("its records from 7 on go in with the new tags, as column set 2"),
              std::string::npos)
        << collect.err();
}

// Which tags name a served log's columns: a sources file's tags= for that
// line, else --tags, else the server's.
TEST(CollectTags, TheCollectorsOwnTagsGoBeforeTheServers) {
    TempDir dir;
    const fs::path log = dir / "line.bin";
    write_log(log, 4);
    support::write_file(dir / "line.tags.csv", "address,name\nN7:0,Served\n");
    support::write_file(dir / "all.tags.csv", "address,name\nN7:0,Given to all\n");
    support::write_file(dir / "own.tags.csv", "address,name\nN7:0,Its own\n");
    Serve serve({log.string()});
    support::write_file(dir / "plant.sources", serve.url() + " tags=own.tags.csv\n");
    support::write_file(dir / "plain.sources", serve.url() + "\n");
    const std::string all = (dir / "all.tags.csv").string();
    const std::string sources = (dir / "plant.sources").string();
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* name;
    } cases[] = {
        {"the server's", {serve.url()}, "Served"},
        {"--tags", {serve.url(), "--tags", all}, "Given to all"},
        {"a sources file without tags=", {"--sources", (dir / "plain.sources").string(), "--tags", all},
         "Given to all"},
        {"tags= in the sources file", {"--sources", sources}, "Its own"},
        {"tags= beside --tags", {"--sources", sources, "--tags", all}, "Its own"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path db = dir / fmt::format("{}.db", n++);
        std::vector<std::string> args{"collect", "--once", "-q", "--db", db.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run_snaplog(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(one(db, "SELECT name FROM set_columns WHERE position = 0"), c.name);
        EXPECT_EQ(one(db, "SELECT count(*) FROM rows_1"), "4");
    }
    // A tags= file that is not sound stops the start, naming its line.
    support::write_file(dir / "bad.sources", serve.url() + " tags=bad.tags.csv\n");
    support::write_file(dir / "bad.tags.csv", "address,colour\n");
    const RunResult r = run_snaplog({"collect", "--once", "--db", (dir / "x.db").string(),
                                     "--sources", (dir / "bad.sources").string()});
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_NE(r.err.find("bad.sources: line 1: tags=: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("unknown column \"colour\""), std::string::npos) << r.err;
}

} // namespace
} // namespace snaplog::test
