// snaplog check on each kind of defect, and every command on hostile input.
#include "logs.h"
#include "run_snaplog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <sys/stat.h>

namespace snaplog::test {
namespace {

std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

LogBuilder with_header(const HeaderFields& f) {
    LogBuilder b;
    b.header(f);
    return b;
}

struct CheckCase {
    const char* name;
    LogBuilder bytes;
    int status;
    const char* message; // expected in stderr
};

std::vector<CheckCase> check_cases() {
    std::vector<CheckCase> cases;
    cases.push_back({"sound", three_column_log(), 0, ""});
    {
        LogBuilder b;
        b.header(0);
        cases.push_back({"no columns, no records", b, 0, ""});
    }
    {
        LogBuilder b;
        b.text("PK\x03\x04 this is a zip file, not a log at all, and it is long enough to "
               "fill a whole header of one hundred and twenty bytes...........");
        cases.push_back({"not a log", b, 2, "error: not a snaprec log: it begins with \"PK\\x03"});
    }
    {
        HeaderFields f;
        f.version = 1;
        cases.push_back({"wrong version", with_header(f), 2, "error: unsupported version 1"});
    }
    {
        HeaderFields f;
        f.type = 3;
        cases.push_back({"wrong type", with_header(f), 2, "error: unsupported log type 3"});
    }
    {
        LogBuilder b;
        b.text(three_column_log().bytes().substr(0, 100));
        cases.push_back(
            {"truncated header", b, 2,
             "error: truncated header: the file holds 100 bytes, the header takes 120"});
    }
    {
        LogBuilder b;
        b.text(three_column_log().bytes().substr(0, 140));
        cases.push_back({"truncated address block", b, 2,
                         "error: truncated address block: 3 address texts take 39 bytes after the "
                         "header, the file holds 20 of them"});
    }
    {
        LogBuilder b = three_column_log();
        b.u32(1).u32(2);
        // The leftover of a write cut short: sound, with a warning.
        cases.push_back({"partial record", b, 0,
                         "warning: partial record at the end: 8 bytes after record 4, where a "
                         "record takes 16 (a write cut short; the module's next record "
                         "overwrites them)"});
    }
    {
        LogBuilder b;
        b.header(1).address("N7:0").record(20, {1}).record(10, {2});
        cases.push_back({"time backwards", b, 0,
                         "warning: time goes backwards at record 1 (1970-01-01T00:00:10Z after "
                         "1970-01-01T00:00:20Z)"});
    }
    return cases;
}

TEST(CheckCommand, EachCaseGivesItsExitStatusAndMessage) {
    TempDir dir;
    int n = 0;
    for (const CheckCase& c : check_cases()) {
        SCOPED_TRACE(c.name);
        const auto p = dir / ("case" + std::to_string(n++) + ".bin");
        c.bytes.write(p);
        const RunResult r = run_snaplog({"check", p.string()});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (*c.message != '\0') {
            EXPECT_NE(r.err.find("snaplog: " + p.string() + ": " + c.message), std::string::npos)
                << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        if (c.status == 0) {
            EXPECT_NE(r.out.find(p.string() + ": sound: "), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(file_bytes(p), c.bytes.bytes()); // never modified
    }
}

TEST(CheckCommand, QuietPrintsNothingForASoundLog) {
    TempDir dir;
    three_column_log().write(dir / "log.bin");
    const RunResult r = run_snaplog({"check", "-q", (dir / "log.bin").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(HostileInput, EveryCommandGivesAClearErrorAndExit2) {
    TempDir dir;
    std::vector<std::pair<std::string, LogBuilder>> files;
    files.push_back({"empty", LogBuilder{}});
    {
        LogBuilder b;
        b.header(std::numeric_limits<std::int32_t>::max()).address("N7:0");
        files.push_back({"huge nitems", b});
    }
    {
        LogBuilder b;
        b.header(std::numeric_limits<std::int32_t>::min()).address("N7:0");
        files.push_back({"negative nitems", b});
    }
    {
        LogBuilder b;
        b.header(999999); // under the limit, but 13 MB of address texts are missing
        files.push_back({"nitems far past the file", b});
    }
    {
        LogBuilder b;
        b.text(three_column_log().bytes().substr(0, 119));
        files.push_back({"header one byte short", b});
    }
    {
        LogBuilder b;
        b.text(three_column_log().bytes().substr(0, 158));
        files.push_back({"address block one byte short", b});
    }
    {
        std::mt19937 random(7);
        LogBuilder b;
        for (int i = 0; i < 5000; ++i) {
            b.u8(static_cast<unsigned>(random() & 0xFF));
        }
        files.push_back({"random bytes", b});
    }
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto p = dir / ("hostile" + std::to_string(i));
        files[i].second.write(p);
        paths.push_back(p.string());
    }
    paths.push_back((dir / "missing").string());
    paths.push_back(dir.path().string()); // a directory
#if !defined(_WIN32)
    const auto fifo = dir / "fifo";
    if (::mkfifo(fifo.c_str(), 0600) == 0) {
        paths.push_back(fifo.string()); // must not wait for a writer
    }
#endif

    const std::string db = (dir / "out.db").string();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& p = paths[i];
        const std::vector<std::vector<std::string>> commands = {
            {"info", p}, {"check", p}, {"csv", p}, {"json", p}, {"sqlite", p, db}, {"tail", p}};
        for (const auto& args : commands) {
            SCOPED_TRACE(args[0] + " " + p);
            const RunResult r = run_snaplog(args);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_NE(r.err.find("snaplog: "), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
            if (args[0] != "info") {
                EXPECT_EQ(r.out, "");
            }
        }
        if (i < files.size()) {
            EXPECT_EQ(file_bytes(p), files[i].second.bytes());
        }
    }
    EXPECT_FALSE(std::filesystem::exists(db)); // nothing made for unreadable input
}

} // namespace
} // namespace snaplog::test
