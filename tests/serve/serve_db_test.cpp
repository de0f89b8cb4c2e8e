// snaplog serve --db: the live trend page of a collect database, across its
// logs and column sets; rows that a later collect adds reach the pages'
// event stream; a database it cannot read ends it as csv --db ends.
#include "logs.h"
#include "pg_fixture.h"
#include "serve_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace snaplog::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint32_t t0 = 1766556000; // 2025-12-24T06:00:00Z

// The body of a GET, after a 200 (else the test fails with the answer).
std::string body_of_200(int port, const std::string& target) {
    const std::string response = fetch(port, get(target));
    EXPECT_EQ(status_of(response), 200) << target << ": " << response;
    return body_of(response);
}

// Reads /api/status until it holds `text` (at most 20 s: a loaded machine
// may be slow to stop or start a server); the last status.
std::string status_with(int port, const std::string& text) {
    std::string status;
    for (int i = 0; i < 400; ++i) {
        status = body_of(fetch(port, get("/api/status")));
        if (status.find(text) != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    return status;
}

// Two logs of different column sets: a.bin (N7:0, N7:1; six records in two
// seconds) and b.bin (N7:0, F8:0; two records 100 s later).
void write_two_logs(const fs::path& dir) {
    std::vector<std::vector<uint32_t>> a;
    for (uint32_t k = 0; k < 6; ++k) {
        a.push_back({t0 + k / 3, k * 10, k * 10 + 1});
    }
    support::write_file(dir / "a.bin", support::log_image({"N7:0", "N7:1"}, a, t0));
    support::write_file(dir / "b.bin", support::log_image({"N7:0", "F8:0"},
                                                          {{t0 + 100, 7, float_bits(1.5f)},
                                                           {t0 + 101, 8, float_bits(2.5f)}},
                                                          t0 + 90));
}

// collect --once of `logs` (in `dir`) into `target`, which it finds unlocked.
void collect(const fs::path& dir, const std::string& target,
             const std::vector<std::string>& logs = {"a.bin", "b.bin"}) {
    std::vector<std::string> args{"collect", "--once"};
    for (const std::string& log : logs) {
        args.push_back((dir / log).string());
    }
    args.insert(args.end(), {"--db", target});
    const RunResult r = run_snaplog(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // serve reads while it polls, and never holds the collector up.
    EXPECT_EQ(r.err.find("trying again"), std::string::npos) << r.err;
}

// The event stream of one page: what came within `timeout` until `text` did.
std::string events_until(Connection& c, const std::string& text,
                         std::chrono::milliseconds timeout) {
    std::string all;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (all.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
        const auto part = c.read_some(50ms);
        if (!part) {
            break;
        }
        all += *part;
    }
    return all;
}

// serve --db of `target`, which holds the two logs: the status and the data
// span both sets; two rows more of a.bin, collected while a page is open,
// come to it as rows 8 and 9, and the data has them.
void expect_two_logs_served_live(const fs::path& dir, const std::string& target, Serve& s) {
    const std::string status = status_with(s.port(), "following");
    EXPECT_NE(status.find("\"records\":8,\"last\":1766556101,"), std::string::npos) << status;
    // One column per address across the sets; a value a set lacks is null.
    std::string data = body_of_200(s.port(), "/api/data");
    EXPECT_NE(data.find("\"v\":[[0,10,20,30,40,50,7,8],[1,11,21,31,41,51,null,null],"
                        "[null,null,null,null,null,null,1.5,2.5]]"),
              std::string::npos)
        << data;

    Connection events(s.port());
    events.send(get("/api/events"));
    const std::string first = events_until(events, "\"records\":8", 15s);
    ASSERT_NE(first.find("event: status"), std::string::npos) << first;
    LogBuilder more;
    more.record({t0 + 2, 60, 61});
    more.record({t0 + 2, 70, 71});
    more.append_to(dir / "a.bin");
    collect(dir, target);
    const std::string got = events_until(events, "\"records\":10", 15s);
    EXPECT_NE(got.find("event: records\ndata: {\"first\":8,\"t\":[1766556002,1766556002],"
                       "\"v\":[[60,70],[61,71],[null,null]]}"),
              std::string::npos)
        << got;
    data = body_of_200(s.port(), "/api/data");
    EXPECT_NE(data.find("\"records\":10,"), std::string::npos) << data;
    EXPECT_NE(data.find("\"v\":[[0,10,20,30,40,50,60,70,7,8]"), std::string::npos) << data;
}

// serve --db --to T0+5 --points 10 of `target`, which holds the two logs (six
// rows in the range): eleven rows more of a.bin, three of them in the range,
// are more than a page takes one by one; they are counted with their range
// and latest time, and sent only as the status.
void expect_backlog_counted(const fs::path& dir, const std::string& target) {
    Serve s({"--db", target, "--to", std::to_string(t0 + 5), "--points", "10"});
    status_with(s.port(), "\"records\":6,");
    Connection events(s.port());
    events.send(get("/api/events"));
    const std::string before = events_until(events, "\"records\":6,", 15s);
    EXPECT_NE(before.find("\"records\":6,\"last\":1766556001,"), std::string::npos) << before;
    LogBuilder more;
    for (uint32_t k = 0; k < 11; ++k) {
        more.record({t0 + 3 + k, k, k});
    }
    more.append_to(dir / "a.bin");
    collect(dir, target);
    const std::string got = events_until(events, "\"records\":9,", 15s);
    EXPECT_NE(got.find("\"records\":9,\"last\":1766556005,"), std::string::npos) << got;
    EXPECT_EQ(got.find("event: records"), std::string::npos) << got;
}

class ServeDb : public ::testing::Test {
protected:
    void SetUp() override {
        write_two_logs(dir.path());
        collect(dir.path(), db.string());
    }

    TempDir dir;
    fs::path db = dir / "plant.db";
};

TEST_F(ServeDb, StatusPageAndDataSpanBothColumnSets) {
    Serve s({"--db", db.string()});
    EXPECT_NE(s.process().out().find("serving " + db.string() + " at"), std::string::npos)
        << s.process().out();
    status_with(s.port(), "following");
    std::string data = body_of_200(s.port(), "/api/data");
    EXPECT_NE(data.find("\"name\":\"plant.db\",\"records\":8,"), std::string::npos) << data;
    EXPECT_NE(data.find("\"live\":true"), std::string::npos);
    for (const char* column : {"\"N7:0\"", "\"N7:1\"", "\"F8:0\""}) {
        EXPECT_NE(data.find(std::string("\"address\":") + column), std::string::npos) << column;
    }

    // A zoomed range keeps the columns of the whole and counts its rows.
    data = body_of_200(s.port(), "/api/data?from=1766556050");
    EXPECT_NE(data.find("\"records\":8,"), std::string::npos) << data;
    EXPECT_NE(data.find("\"v\":[[7,8],[null,null],[1.5,2.5]]"), std::string::npos) << data;

    const std::string page = body_of_200(s.port(), "/");
    EXPECT_NE(page.find("\"live\":true"), std::string::npos);
    EXPECT_NE(page.find("<title>plant.db"), std::string::npos) << page.substr(0, 400);

    struct Refused {
        const char* target;
        int status;
        const char* says;
    };
    for (const Refused& r : {Refused{"/api/feed", 404,
                                     "no record feed: it gives a log's records, and this server "
                                     "shows a database (it has /, /api/data, /api/status and "
                                     "/api/events)"},
                             Refused{"/api/feed?from=3", 404, "no record feed"},
                             Refused{"/nope", 404,
                                     "no such page (this server has /, /api/data, /api/status "
                                     "and /api/events)"},
                             Refused{"/api/data?x=record", 400, "time axis"},
                             Refused{"/api/data?first=2&last=4", 400, "time axis"}}) {
        const std::string response = fetch(s.port(), get(r.target));
        EXPECT_EQ(status_of(response), r.status) << r.target;
        EXPECT_NE(body_of(response).find(r.says), std::string::npos)
            << r.target << ": " << response;
    }
}

// A range long enough for buckets of minutes: /api/data's buckets are
// plot --db's, whole minutes from the rollups, also for a zoom that starts
// inside a minute.
TEST_F(ServeDb, ALongRangeIsServedInTheBucketsOfPlot) {
    std::vector<std::vector<uint32_t>> rows;
    for (uint32_t k = 0; k < 1500; ++k) {
        rows.push_back({t0 + 7 + k * 10, k % 97, k * 3});
    }
    support::write_file(dir / "c.bin", support::log_image({"N7:0", "N7:1"}, rows, t0 + 5));
    collect(dir.path(), db.string(), {"c.bin"});
    // The columns of c.bin alone: a zoom keeps the columns of the whole range.
    Serve s({"--db", db.string(), "--points", "100", "--columns", "N7:0,N7:1"});
    status_with(s.port(), "following");
    const auto series = [](const std::string& json) { return json.substr(json.find("\"series\":")); };
    for (const auto& [query, from, to, width] :
         {std::tuple<std::string, std::string, std::string, std::string>{"", "", "", "300"},
          {"?from=1766557234&to=1766568000", "1766557234", "1766568000", "240"}}) {
        SCOPED_TRACE(query);
        const std::string data = series(body_of_200(s.port(), "/api/data" + query));
        EXPECT_NE(data.find("\"envelope\":true"), std::string::npos) << data.substr(0, 200);
        std::vector<std::string> args{"plot", "--db", db.string(), "--points", "100", "--columns",
                                      "N7:0,N7:1", "-o", (dir / "t.html").string()};
        if (!from.empty()) {
            args.insert(args.end(), {"--from", from, "--to", to});
        }
        ASSERT_EQ(run_snaplog(args).status, 0);
        const std::string page = support::read_file(dir / "t.html");
        EXPECT_EQ(data.substr(0, data.size() - 1),
                  page.substr(page.find("\"series\":"), data.size() - 1));
        EXPECT_NE(data.find("\"width\":" + width + ","), std::string::npos) << data.substr(0, 200);
    }
}

TEST_F(ServeDb, FromAndToChooseTheRangeAndOnlyWithDb) {
    Serve s({"--db", db.string(), "--from", "1766556050", "--columns", "F8:0"});
    const std::string status = status_with(s.port(), "following");
    EXPECT_NE(status.find("\"records\":2,"), std::string::npos) << status;
    const std::string data = body_of_200(s.port(), "/api/data");
    EXPECT_NE(data.find("\"v\":[[1.5,2.5]]"), std::string::npos) << data;
    EXPECT_NE(data.find("\"from\":1766556050"), std::string::npos) << data;

    struct Usage {
        std::vector<std::string> args;
        const char* says;
    };
    for (const Usage& u :
         {Usage{{(dir / "a.bin").string(), "--from", "1766556050"},
                "--from and --to choose a time range of --db"},
          Usage{{"--db", db.string(), "--x", "record"}, "--x record: a database's rows"},
          Usage{{"--db", db.string(), "--columns", "N9:9"}, "--columns: N9:9 is not a column"}}) {
        std::vector<std::string> args{"serve", "--port", "0"};
        args.insert(args.end(), u.args.begin(), u.args.end());
        const RunResult r = run_snaplog(args);
        EXPECT_EQ(r.status, 64) << u.says;
        EXPECT_NE(r.err.find(u.says), std::string::npos) << r.err;
    }
}

TEST_F(ServeDb, RowsOfALaterCollectReachThePageAndANewColumnSetResetsIt) {
    Serve s({"--db", db.string()});
    expect_two_logs_served_live(dir.path(), db.string(), s);

    // A log of a column set whose column is new: the pages load anew.
    Connection events(s.port());
    events.send(get("/api/events"));
    events_until(events, "\"records\":10", 15s);
    support::write_file(dir / "c.bin", support::log_image({"N7:5"}, {{t0 + 200, 5}}, t0 + 200));
    collect(dir.path(), db.string(), {"c.bin"});
    const std::string reset = events_until(events, "event: reset", 15s);
    EXPECT_NE(reset.find("event: reset"), std::string::npos) << reset;
    EXPECT_NE(status_with(s.port(), "\"records\":11,").find("\"records\":11,"), std::string::npos);
    EXPECT_NE(body_of_200(s.port(), "/api/data").find("\"address\":\"N7:5\""), std::string::npos);
}

TEST_F(ServeDb, MoreNewRowsThanAPageTakesAreCountedNotSent) {
    expect_backlog_counted(dir.path(), db.string());
}

TEST_F(ServeDb, ADatabaseItCannotReadEndsItAsCsvDbEnds) {
    support::write_file(dir / "notes.txt", "not a database at all, but long enough to be read "
                                           "as one: SQLite wants a header of 100 bytes here.");
    ASSERT_EQ(
        run_snaplog({"sqlite", (dir / "a.bin").string(), (dir / "export.db").string()}).status, 0);
    for (const char* name : {"missing.db", "notes.txt", "export.db"}) {
        SCOPED_TRACE(name);
        const std::string target = (dir / name).string();
        const RunResult csv = run_snaplog({"csv", "--db", target});
        const RunResult serve = run_snaplog({"serve", "--db", target, "--port", "0"});
        EXPECT_NE(csv.status, 0);
        EXPECT_EQ(serve.status, csv.status);
        EXPECT_FALSE(csv.err.empty());
        EXPECT_EQ(serve.err, csv.err);
        EXPECT_EQ(serve.out.find("serving"), std::string::npos) << serve.out;
    }
    EXPECT_FALSE(fs::exists(dir / "missing.db")) << "a reader makes no database";
}

// The same through PostgreSQL, on a server of the suite's own.
class ServeDbPg : public PgDatabaseTest {
protected:
    void SetUp() override {
        PgDatabaseTest::SetUp();
        if (!IsSkipped()) {
            write_two_logs(dir.path());
            collect(dir.path(), target());
        }
    }
    TempDir dir;
};

TEST_F(ServeDbPg, RowsOfALaterCollectReachThePage) {
    Serve s({"--db", target()});
    expect_two_logs_served_live(dir.path(), target(), s);
}

TEST_F(ServeDbPg, MoreNewRowsThanAPageTakesAreCountedNotSent) {
    expect_backlog_counted(dir.path(), target());
}

TEST_F(ServeDbPg, AServerThatStopsShowsInTheStatusAndIsFollowedAgainOnceBack) {
    Serve s({"--db", target()});
    status_with(s.port(), "following");
    ASSERT_TRUE(server->stop());
    const std::string down = status_with(s.port(), "cannot be read now");
    EXPECT_NE(down.find("\"records\":8,\"last\":1766556101,\"state\":\"the database cannot be "
                        "read now: "),
              std::string::npos)
        << down;
    EXPECT_EQ(status_of(fetch(s.port(), get("/api/data"))), 503);
    std::this_thread::sleep_for(300ms); // some 15 looks more
    // Said on stderr as it changes, not at every look: a server shutting
    // down goes through a few reasons (how many a look sees depends on the
    // machine's pace), each said once, never the same one twice in a row.
    const std::string said = s.process().err();
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = said.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(said.substr(at, end - at));
    }
    EXPECT_GE(lines.size(), 1u) << said;
    EXPECT_LE(lines.size(), 6u) << said;
    EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end()) << said;
    const std::string& out = s.process().out();
    const std::size_t name = out.find("serving ") + 8;
    EXPECT_EQ(said.rfind("snaplog: " + out.substr(name, out.find(" at http") - name) + ": ", 0), 0u)
        << said;
    ASSERT_TRUE(server->start());
    EXPECT_NE(status_with(s.port(), "following").find("following"), std::string::npos);
    LogBuilder more;
    more.record({t0 + 2, 60, 61});
    more.append_to(dir / "a.bin");
    collect(dir.path(), target());
    EXPECT_NE(status_with(s.port(), "\"records\":9,").find("\"records\":9,"), std::string::npos);
    EXPECT_NE(body_of_200(s.port(), "/api/data").find("\"v\":[[0,10,20,30,40,50,60,7,8]"),
              std::string::npos);
}

} // namespace
} // namespace snaplog::test
