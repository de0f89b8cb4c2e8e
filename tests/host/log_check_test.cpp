// What an install does to the file its log goes to, as tlmhost tells it
// before the module replaces data without a word.
#include "log_builder.h"
#include "test_support.h"
#include "tlmhost/log_check.h"

#include <filesystem>

namespace {

using tlmhost::LogFate;
using Kind = LogFate::Kind;

// Checks what tlmhost predicts about a log file before an install touches it. The tests build log
// images in memory, write them to a temporary directory and hand the path with kList to log_fate,
// which sorts the file into a kind and counts its records. That result then goes to loses_data for
// a yes or no, or to describe_log_fate for the sentence shown to the user. The last test covers
// the step before, finding the log's name in a command line. kList is the list being installed, so
// a log counts as its own only with these texts in its header.
const std::vector<std::string> kList = {"N7:0", "F8:1"};
// 2026-12-24 06:00:00 UTC
constexpr uint32_t kSix = 1798092000u;

// Builds a log image whose records start at 06:00 and lie step seconds apart. With 0 records only
// the header and the address texts remain.
std::string log_of(const std::vector<std::string>& columns, size_t records, uint32_t step) {
    std::vector<std::vector<uint32_t>> rows;
    for (size_t i = 0; i < records; ++i) {
        std::vector<uint32_t> row = {kSix + static_cast<uint32_t>(i) * step};
        // Slot 0 keeps the time and each column after it gets the value 7, so two columns give
        // {time, 7, 7}.
        row.resize(columns.size() + 1, 7);
        rows.push_back(row);
    }
    return support::log_image(columns, rows);
}

TEST(LogFate, FollowsTheModulesRuleAndCountsWhatWouldBeLost) {
    tlmhost_test::TempDir dir;
    support::HeaderFields other_version;
    other_version.version = 3;
    other_version.nitems = 2;
    // Going by the sizes in lifecycle_test.cpp, this is 120 bytes of header and 13 for each of two
    // texts, 146 in all. The cut at 125 below therefore ends inside the first text.
    const std::string header_only = log_of(kList, 0, 0);
    const struct {
        const char* name;
        std::string bytes; // empty: no file
        Kind kind;
        uint64_t records;
        bool loses;
    } cases[] = {
        {"missing", "", Kind::New, 0, false},
        {"this list's log", log_of(kList, 3, 60), Kind::Appends, 3, false},
        {"a record written in part", log_of(kList, 3, 60) + "ab", Kind::Appends, 3, false},
        {"other texts", log_of({"N7:0", "F8:2"}, 3, 60), Kind::Replaces, 3, true},
        {"a case apart", log_of({"N7:0", "f8:1"}, 1, 60), Kind::Replaces, 1, true},
        {"one column more", log_of({"N7:0", "F8:1", "N7:2"}, 2, 60), Kind::Replaces, 2, true},
        {"another list, no records", log_of({"N7:5"}, 0, 0), Kind::Replaces, 0, false},
        {"cut in its texts", header_only.substr(0, 125), Kind::Replaces, 0, false},
        {"another version",
         support::LogBuilder().header(other_version).address("N7:0").address("F8:1").bytes(),
         Kind::NotALog, 0, true},
        {"a text file", std::string(300, 'x'), Kind::NotALog, 0, true},
        {"too short for a header", "hello", Kind::Kept, 0, false},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("case.bin");
        // All cases share one path, so the file of the case before must go first. Otherwise
        // "missing" would depend on its place in the table.
        std::filesystem::remove(path);
        if (!c.bytes.empty()) {
            tlmhost_test::write_file(path, c.bytes);
        }
        const LogFate fate = tlmhost::log_fate(path, kList);
        EXPECT_EQ(fate.kind, c.kind) << c.name;
        EXPECT_EQ(fate.records, c.records) << c.name;
        // Loss does not follow from the kind alone: a replaced log with 0 records loses nothing,
        // while a file that is no log counts as a loss although its records are 0.
        EXPECT_EQ(tlmhost::loses_data(fate), c.loses) << c.name;
    }
    // The table takes empty bytes to mean no file, so a file that exists with length 0 needs its
    // own check. It counts as new too.
    tlmhost_test::write_file(dir.file("empty.bin"), "");
    EXPECT_EQ(tlmhost::log_fate(dir.file("empty.bin"), kList).kind, Kind::New);
    const LogFate folder = tlmhost::log_fate(dir.path().string(), kList);
    EXPECT_EQ(folder.kind, Kind::Kept);
    EXPECT_EQ(folder.code, 1003u);
}

TEST(LogFate, SaysWhatTheReplacedLogHeld) {
    tlmhost_test::TempDir dir;
    const std::string path = dir.file("SNAPREC.BIN");
    // 1,000 records, 06:00 to 14:00 of one day (step 28.8 s, rounded down).
    std::vector<std::vector<uint32_t>> rows;
    for (uint32_t i = 0; i < 1000; ++i) {
        // Multiplying before dividing keeps the last record exact: 999 * 28800 / 999 is 28800
        // seconds, which is 14:00. The largest product, 28,771,200, fits in 32 bits.
        rows.push_back({kSix + i * 8 * 3600 / 999, 1, 2});
    }
    tlmhost_test::write_file(path, support::log_image({"N7:0", "F8:2"}, rows));
    const LogFate fate = tlmhost::log_fate(path, kList);
    EXPECT_EQ(tlmhost::describe_log_fate(fate, "SNAPREC.BIN"),
              "installing this list replaces SNAPREC.BIN (1,000 records, 2026-12-24 06:00 to "
              "14:00): copy it first");

    // Over midnight the second day is written; one record has one time.
    tlmhost_test::write_file(path, log_of({"N7:5"}, 2, 20 * 3600));
    EXPECT_EQ(tlmhost::describe_log_fate(tlmhost::log_fate(path, kList), "A.BIN"),
              "installing this list replaces A.BIN (2 records, 2026-12-24 06:00 to 2026-12-25 "
              "02:00): copy it first");
    tlmhost_test::write_file(path, log_of(kList, 1, 0));
    EXPECT_EQ(tlmhost::describe_log_fate(tlmhost::log_fate(path, kList), "A.BIN"),
              "A.BIN is this list's log (1 record, 2026-12-24 06:00): installing this list "
              "appends to it");
    tlmhost_test::write_file(path, std::string(300, ' '));
    EXPECT_EQ(tlmhost::describe_log_fate(tlmhost::log_fate(path, kList), "A.BIN"),
              "A.BIN is not a log: the module would overwrite it");
}

// The key LOGFILE matches in either case, the last one given wins, and blanks alone leave the
// default name. One bad argument refuses the whole line, even after a good one.
TEST(LogFate, TheLogOfACommandLineIsTheModules) {
    const struct {
        const char* cmdline;
        bool accepted;
        const char* log;
    } cases[] = {
        {"", true, "SNAPREC.BIN"},
        {"  \t ", true, "SNAPREC.BIN"},
        {"LOGFILE=D:\\LOGS\\A.BIN", true, "D:\\LOGS\\A.BIN"},
        {"logfile=a.bin LOGFILE=b.bin", true, "b.bin"},
        {"LOGFILE=a.bin X", false, ""},
        {"FILE=a.bin", false, ""},
    };
    for (const auto& c : cases) {
        std::string log;
        EXPECT_EQ(tlmhost::log_file_of_command_line(c.cmdline, log), c.accepted) << c.cmdline;
        // The name is compared only for accepted lines; what a refused line leaves in log is not
        // part of the check.
        if (c.accepted) {
            EXPECT_EQ(log, c.log) << c.cmdline;
        }
    }
    std::string log;
    // The two calls pin the limit from both sides: a name of 259 characters is taken, one of 260
    // is refused.
    EXPECT_FALSE(tlmhost::log_file_of_command_line("LOGFILE=" + std::string(260, 'a'), log));
    EXPECT_TRUE(tlmhost::log_file_of_command_line("LOGFILE=" + std::string(259, 'a'), log));
}

} // namespace
