// snaplog service's parts that need no service manager: the name check, the
// quoting of the service's command line, and its own rotated log file.
#include "service/service_args.h"
#include "service/service_log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace snaplog::cli;
namespace fs = std::filesystem;

TEST(ServiceName, TakesPlainNamesOnly) {
    for (const char* good : {"plc1-serve", "historian_collect", "a", "snaplog.serve.2"}) {
        EXPECT_FALSE(bad_service_name(good)) << good;
    }
    for (const std::string& bad : std::vector<std::string>{"", "bad name", ".x", "-x", "a/b", "a\\b", "a\"b", "a%PATH%",
                                  "a&b", "M\xC3\xA4rz", std::string(65, 'a')}) {
        EXPECT_TRUE(bad_service_name(bad)) << bad;
    }
}

TEST(ServiceCommandLine, QuotesEachArgumentWhole) {
    struct Case {
        std::string arg;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"serve", "\"serve\""},
        {"", "\"\""},
        {"C:\\PLC data\\SNAPREC.BIN", "\"C:\\PLC data\\SNAPREC.BIN\""},
        {"C:\\PLC\\", "\"C:\\PLC\\\\\""},          // a closing backslash doubled
        {"say \"hi\"", "\"say \\\"hi\\\"\""},      // quotes escaped
        {"a\\\"b", "\"a\\\\\\\"b\""},              // backslash before a quote: doubled, then \"
        {"x\" & calc & \"", "\"x\\\" & calc & \\\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quote_argument(c.arg), c.quoted) << c.arg;
    }
    std::vector<std::string> args;
    for (const Case& c : cases) {
        args.push_back(c.arg);
    }
    EXPECT_EQ(split_command_line(join_command_line(args)), args);
    // What a hand-written line gives, as the run-time splits it.
    EXPECT_EQ(split_command_line("a  \"b c\" d\\\\\"e f\" \\\\x"),
              (std::vector<std::string>{"a", "b c", "d\\e f", "\\\\x"}));
}

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ServiceLog, StampsLinesAndTurnsPastTheLimit) {
    const fs::path dir = fs::temp_directory_path() / ("service_log_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "x.service.log";
    {
        ServiceLog log(file, 100, 3);
        log.write("first ");
        log.write("line\nsecond line\n");
        const std::string text = read(file);
        // "YYYY-MM-DD HH:MM:SS " before each line, once.
        ASSERT_EQ(text.size(), 2 * 20 + std::string("first line\nsecond line\n").size()) << text;
        EXPECT_EQ(text.substr(20, 11), "first line\n");
        EXPECT_EQ(text[4], '-');
        for (int i = 0; i < 20; ++i) {
            log.line("line number " + std::to_string(i)); // 32 bytes each
        }
    }
    // At most 3 files (x, x.1, x.2), each past the limit by one line at most;
    // the newest line in x, the ones before it in x.1.
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(dir / "x.service.log.1"));
    EXPECT_TRUE(fs::exists(dir / "x.service.log.2"));
    EXPECT_FALSE(fs::exists(dir / "x.service.log.3"));
    for (const char* name : {"x.service.log", "x.service.log.1", "x.service.log.2"}) {
        EXPECT_LE(fs::file_size(dir / name), 100u + 32u) << name;
    }
    EXPECT_NE(read(file).find("line number 19\n"), std::string::npos);
    EXPECT_EQ(read(dir / "x.service.log.2").find("line number 0\n"), std::string::npos)
        << "the oldest lines were dropped";
    // Opened again (a larger limit), it appends to the file it finds.
    const std::string before = read(file);
    {
        ServiceLog log(file, 1000, 3);
        log.line("again");
    }
    const std::string after = read(file);
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(after.substr(after.size() - 6), "again\n");
    fs::remove_all(dir);
}

// Between its writes the file is not held: one moved away (or deleted, or
// read by a reader that shares no writing, on Windows) is made anew.
TEST(ServiceLog, HoldsTheFileOnlyWhileItWrites) {
    const fs::path dir =
        fs::temp_directory_path() / ("service_log_held_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "x.service.log";
    ServiceLog log(file);
    log.line("before the move");
    fs::rename(file, dir / "moved.log");
    log.line("after the move");
    const std::string moved = read(dir / "moved.log");
    const std::string now = read(file);
    EXPECT_NE(moved.find("before the move"), std::string::npos);
    EXPECT_EQ(moved.find("after the move"), std::string::npos) << moved;
    EXPECT_NE(now.find("after the move"), std::string::npos) << now;
    fs::remove_all(dir);
}

} // namespace
