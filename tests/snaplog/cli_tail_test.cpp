// snaplog tail, and tail -f following a log that a writer appends to, closes
// and reopens, replaces and removes, while snaplog runs as a child process.
#include "logs.h"
#include "run_snaplog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

namespace snaplog::test {
namespace {

LogBuilder one_column_log(std::uint32_t ctime, int records) {
    HeaderFields f;
    f.nitems = 1;
    f.ctime = ctime;
    LogBuilder b;
    b.header(f).address("N7:0");
    for (int i = 0; i < records; ++i) {
        b.record(static_cast<std::uint32_t>(i), {static_cast<std::uint32_t>(i)});
    }
    return b;
}

TEST(Tail, PrintsTheLastRecords) {
    TempDir dir;
    const auto log = dir / "log.bin";
    one_column_log(1, 15).write(log);
    RunResult r = run_snaplog({"tail", log.string(), "--epoch"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = "DATE/TIME,N7:0\r\n";
    for (int i = 5; i < 15; ++i) {
        expected += std::to_string(i) + "," + std::to_string(i) + "\r\n";
    }
    EXPECT_EQ(r.out, expected);

    r = run_snaplog({"tail", "-n", "2", "--json", "--epoch", log.string()});
    EXPECT_EQ(r.out, "{\"DATE/TIME\":13,\"N7:0\":13}\n{\"DATE/TIME\":14,\"N7:0\":14}\n");
    r = run_snaplog({"tail", "-n", "0", log.string()});
    EXPECT_EQ(r.out, "DATE/TIME,N7:0\r\n");
}

// With a time range, the last N records of those in the range.
TEST(Tail, TakesTheLastRecordsOfTheTimeRange) {
    TempDir dir;
    const auto log = dir / "log.bin";
    one_column_log(1, 15).write(log); // times and values 0 to 14
    const struct {
        std::vector<std::string> args;
        std::string rows;
    } cases[] = {
        {{"-n", "3", "--to", "9"}, "7,7\r\n8,8\r\n9,9\r\n"},
        {{"-n", "3", "--from", "2", "--to", "3"}, "2,2\r\n3,3\r\n"},
        {{"-n", "2", "--from", "1970-01-01T00:00:05Z", "--to", "1970-01-01T00:00:12Z"},
         "11,11\r\n12,12\r\n"},
        {{"-n", "3", "--from", "20"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"tail", "--epoch", log.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run_snaplog(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "DATE/TIME,N7:0\r\n" + c.rows) << c.args[1] << " " << c.args[3];
    }
    const RunResult negative = run_snaplog({"tail", "-n", "-1", log.string()});
    EXPECT_EQ(negative.status, 64);
    EXPECT_NE(negative.err.find("-1 is not a number of records: give a whole number from 0 up"),
              std::string::npos)
        << negative.err;
}

// --columns takes a tag's name as the exports do, with and without -f.
TEST(Tail, ColumnsAreChosenByTagName) {
    TempDir dir;
    const auto log = dir / "log.bin";
    LogBuilder b;
    b.header(2).address("N7:0").address("N7:1");
    for (std::uint32_t i = 0; i < 5; ++i) {
        b.record(i, {i, 10 * i});
    }
    b.write(log);
    std::FILE* tags = std::fopen((dir / "log.tags.csv").string().c_str(), "wb");
    ASSERT_NE(tags, nullptr);
    std::fputs("address,name,unit,scale,offset\nN7:1,Fill level,%,1,0\n", tags);
    std::fclose(tags);

    const RunResult r =
        run_snaplog({"tail", "-n", "2", "--epoch", log.string(), "--columns", "fill LEVEL,N7:0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "DATE/TIME,Fill level [%],N7:0\r\n3,30,3\r\n4,40,4\r\n");
#if !defined(_WIN32)
    Background follow({"tail", "-f", "-n", "1", "--epoch", "--interval", "0.02", log.string(),
                       "--columns", "Fill level"});
    EXPECT_TRUE(follow.wait_for("DATE/TIME,Fill level [%]\r\n4,40\r\n"))
        << follow.out() << follow.err();
#endif
}

#if !defined(_WIN32) // on Windows: snaplog_follows_run (tests/windows)
// Appends as the logging module does: open for update, go to the end, write,
// close again.
void append_record(const std::filesystem::path& p, std::uint32_t time, std::uint32_t value) {
    LogBuilder r;
    r.record(time, {value});
    std::FILE* f = std::fopen(p.string().c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    std::fwrite(r.bytes().data(), 1, r.size(), f);
    std::fclose(f);
}

TEST(Tail, FollowsAppendsReopensAndReplacements) {
    TempDir dir;
    const auto log = dir / "log.bin";
    one_column_log(1, 3).write(log);
    Background tail({"tail", "-f", "-n", "1", "--epoch", "--interval", "0.02", log.string()});
    ASSERT_TRUE(tail.wait_for("DATE/TIME,N7:0\r\n2,2\r\n")) << tail.out() << tail.err();

    // Appended records, one at a time and two in one go.
    append_record(log, 3, 30);
    ASSERT_TRUE(tail.wait_for("3,30\r\n")) << tail.out();
    LogBuilder two;
    two.record(4, {40}).record(5, {50});
    two.append_to(log);
    ASSERT_TRUE(tail.wait_for("5,50\r\n")) << tail.out();

    // A record written in two pieces appears once it is whole.
    LogBuilder first_half;
    first_half.u32(6);
    first_half.append_to(log);
    LogBuilder second_half;
    second_half.u32(60);
    second_half.append_to(log);
    ASSERT_TRUE(tail.wait_for("6,60\r\n")) << tail.out();

    // Replaced by a new file (another creation time, other columns) renamed
    // over the old one: its records from the start, under a new header row.
    HeaderFields f;
    f.nitems = 2;
    f.ctime = 2;
    LogBuilder replacement;
    replacement.header(f).address("N7:0").address("N7:5").record(100, {1, 2});
    replacement.write(dir / "new.bin");
    std::filesystem::rename(dir / "new.bin", log);
    ASSERT_TRUE(tail.wait_for("DATE/TIME,N7:0,N7:5\r\n100,1,2\r\n")) << tail.out() << tail.err();
    LogBuilder next;
    next.record(101, {0, 3});
    next.append_to(log);
    ASSERT_TRUE(tail.wait_for("101,0,3\r\n")) << tail.out();

    // Made anew in place, as the module replaces a log whose columns differ:
    // cut to nothing and written again, with the first columns again.
    one_column_log(3, 2).write(log);
    ASSERT_TRUE(tail.wait_for("DATE/TIME,N7:0\r\n0,0\r\n1,1\r\n")) << tail.out() << tail.err();

    // Removed, then made again once the reader has looked and found no log
    // (only this step takes the log away: the others leave a file at its
    // name, which the reader can open).
    std::filesystem::remove(log);
    ASSERT_TRUE(tail.wait_for_err("cannot open")) << tail.err();
    one_column_log(4, 1).write(log);
    ASSERT_TRUE(tail.wait_for("1,1\r\n0,0\r\n")) << tail.out() << tail.err();
    append_record(log, 7, 70);
    ASSERT_TRUE(tail.wait_for("0,0\r\n7,70\r\n")) << tail.out();

    const std::string err = tail.err();
    EXPECT_NE(err.find("replaced by a new file"), std::string::npos) << err;
    // A look between the cut and the new header finds no log: then it waits
    // and follows the new one, rather than saying "made anew".
    EXPECT_TRUE(err.find("made anew") != std::string::npos ||
                err.find("following it") != std::string::npos)
        << err;
    EXPECT_NE(err.find("waiting for it"), std::string::npos) << err;

    // Nothing was printed twice or out of turn.
    EXPECT_EQ(tail.out(), "DATE/TIME,N7:0\r\n2,2\r\n3,30\r\n4,40\r\n5,50\r\n6,60\r\n"
                          "DATE/TIME,N7:0,N7:5\r\n100,1,2\r\n101,0,3\r\n"
                          "DATE/TIME,N7:0\r\n0,0\r\n1,1\r\n"
                          "0,0\r\n7,70\r\n");
}

TEST(Tail, FollowWaitsForALogThatIsNotThereYet) {
    TempDir dir;
    const auto log = dir / "log.bin";
    Background tail({"tail", "-f", "--epoch", "--interval", "0.02", log.string()});
    ASSERT_TRUE(tail.wait_for_err("waiting for it")) << tail.err();
    LogBuilder head;
    head.header(1);
    head.write(log); // the header only, for a while
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    LogBuilder rest;
    rest.address("N7:0").record(9, {99});
    rest.append_to(log);
    ASSERT_TRUE(tail.wait_for("DATE/TIME,N7:0\r\n9,99\r\n")) << tail.out() << tail.err();
}

#endif

TEST(Tail, WithoutFollowAMissingLogIsUnreadable) {
    TempDir dir;
    const RunResult r = run_snaplog({"tail", (dir / "none.bin").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
}

} // namespace
} // namespace snaplog::test
