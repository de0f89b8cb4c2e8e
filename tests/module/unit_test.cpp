// Direct tests of the module's text helpers: word splitting, command line,
// file names and case folding. The module's objects are linked in, with a
// service entry that only captures the console.
#include "snaprec.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Lives at namespace scope because capture_entry is a plain function with no object to write to.
// Text from successive prints is appended, so a test sees the whole output since the last SetUp.
std::string console;

// Services other than the print slot do nothing here and still return 0 to the module.
uintptr_t capture_entry(uint32_t slot_offset, ...) {
    va_list args;
    va_start(args, slot_offset);
    // The offset is the slot number times 4, so the slot constant is scaled before the comparison.
    if (slot_offset == 4 * SLOT_HlpPrintf) {
        const char* fmt = va_arg(args, const char*);
        // The format's values arrive as a pointer to the caller's va_list, not as further
        // arguments of this call, so the list is dereferenced for vsnprintf.
        va_list* values = va_arg(args, va_list*);
        char text[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::vsnprintf(text, sizeof text, fmt, *values);
#pragma GCC diagnostic pop
        console += text;
    }
    va_end(args);
    return 0;
}

class ModuleText : public ::testing::Test {
protected:
    // Restores the module's globals, which outlive a test: the default log name and an empty
    // module path. The CommandLine table test also calls it for each row.
    void SetUp() override {
        __vp_dispatch = capture_entry;
        console.clear();
        std::strcpy(FnLogFile, "SNAPREC.BIN");
        Path[0] = '\0';
    }
    void TearDown() override { __vp_dispatch = nullptr; }
};

// Passes the same line and position back to getwrdtoken until it returns 0, so spos carries the
// scan from word to word.
std::vector<std::string> words_of(const char* line) {
    std::vector<std::string> words;
    // A word can't be longer than its line; the extra byte holds the terminator, which is needed
    // even for an empty line.
    std::vector<char> token(std::strlen(line) + 1);
    int spos = 0;
    int length = 0;
    while ((length = getwrdtoken(line, token.data(), &spos)) != 0) {
        EXPECT_EQ(static_cast<size_t>(length), std::strlen(token.data()));
        words.emplace_back(token.data());
    }
    return words;
}

// The backquote and the brace are the direct neighbours of 'a' and 'z', so a range check off by
// one at either end fails here.
TEST_F(ModuleText, KeyupperFoldsOnlyAsciiLowerCase) {
    const struct {
        unsigned char in, out;
    } cases[] = {{'a', 'A'}, {'z', 'Z'}, {'m', 'M'}, {'`', '`'},   {'{', '{'},   {'0', '0'},
                 {'A', 'A'}, {'Z', 'Z'}, {128, 128}, {0xE1, 0xE1}, {0xFF, 0xFF}, {0, 0}};
    for (const auto& c : cases) {
        // Both sides are compared as unsigned bytes: where char is signed, 0xE1 would come back as
        // -31 and not equal 225.
        EXPECT_EQ(static_cast<unsigned char>(keyupper(static_cast<char>(c.in))), c.out)
            << "byte " << int(c.in);
    }
}

TEST_F(ModuleText, GetwrdtokenSplitsLinesIntoUpperCaseWords) {
    const struct {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"  \t \r\n", {}},
        {"n7:0", {"N7:0"}},
        {"  n7:0\tF8:1\r\n", {"N7:0", "F8:1"}},
        {"T4:2.ACC b3:4/15 N7:0", {"T4:2.ACC", "B3:4/15", "N7:0"}},
        {"N7:0,N7:1;x", {"N7:0,N7:1;X"}},
        {"\v\fN7:3\v", {"N7:3"}},
        // A stop byte ends the word and the line.
        {"N7:0\x01N7:1", {"N7:0"}},
        {"N7:0 \x7fN7:1", {"N7:0"}},
        {"N7:0 \xc3\xa9 N7:1", {"N7:0"}},
        {"N7:0\x1b", {"N7:0"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(words_of(c.line), c.words) << "line '" << c.line << "'";
    }
}

TEST_F(ModuleText, GetwrdtokenReportsWhereTheScanStopped) {
    char token[16];
    int spos = 0;
    EXPECT_EQ(getwrdtoken("  ab cd", token, &spos), 2);
    // The scan stops on the separator after the word: two blanks and "ab" take offsets 0 to 3,
    // which leaves 4.
    EXPECT_EQ(spos, 4);
    EXPECT_EQ(getwrdtoken("  ab cd", token, &spos), 2);
    EXPECT_STREQ(token, "CD");
    EXPECT_EQ(spos, 7);
    // At the end of the line a further call returns 0 and empties the token, so the previous word
    // doesn't linger.
    EXPECT_EQ(getwrdtoken("  ab cd", token, &spos), 0);
    EXPECT_STREQ(token, "");
}

TEST_F(ModuleText, CommandLineTakesLogfileArguments) {
    // One character too many: a name of FILENAME_SIZE characters leaves no room for the
    // terminator, while one character less just fits.
    const std::string too_long(FILENAME_SIZE, 'x');
    const std::string longest(FILENAME_SIZE - 1, 'y');
    const std::string refused_long = "LOGFILE=" + too_long;
    const std::string accepted_long = "LOGFILE=" + longest;
    const struct {
        const char* cmdline;
        ERRCODE result;
        // The name expected afterwards, also on refusal. Arguments take effect from left to right,
        // so "LOGFILE=first.bin OTHER=1" returns 1008 but keeps first.bin.
        std::string logfile;
    } cases[] = {
        {nullptr, 0, "SNAPREC.BIN"},
        {"", 0, "SNAPREC.BIN"},
        {" \t \t", 0, "SNAPREC.BIN"},
        {"LOGFILE=data.bin", 0, "data.bin"},
        {"LOGFILE=data.bin  \t", 0, "data.bin"},
        {" \tLOGFILE=data.bin", 0, "data.bin"},
        {"logfile=Lower.Bin", 0, "Lower.Bin"},
        {"LogFile=C:\\logs\\x.bin", 0, "C:\\logs\\x.bin"},
        {"LOGFILE=a.bin LOGFILE=b.bin", 0, "b.bin"},
        {"LOGFILE=tab.bin\tLOGFILE=", 0, ""},
        {"LOGFILE=", 0, ""},
        {"LOGFILE=\"quoted name\"", 1008, "\"quoted"},
        {"LOGFILE=a\rb", 0, "a\rb"},
        {"LOGFILE=first.bin OTHER=1", 1008, "first.bin"},
        {"LOGFILE =x.bin", 1008, "SNAPREC.BIN"},
        {"LOGFILE= x.bin", 1008, ""},
        {"LOGFIL", 1008, "SNAPREC.BIN"},
        {"LOGFILEX=x", 1008, "SNAPREC.BIN"},
        {accepted_long.c_str(), 0, longest},
        {refused_long.c_str(), 1008, "SNAPREC.BIN"},
    };
    for (const auto& c : cases) {
        // Without this reset, the name and console text of the previous row would carry over into
        // this one.
        SetUp();
        const char* shown = c.cmdline != nullptr ? c.cmdline : "(null)";
        EXPECT_EQ(CommandLine(c.cmdline), c.result) << shown;
        EXPECT_EQ(std::string(FnLogFile), c.logfile) << shown;
        EXPECT_EQ(console, c.result == 0 ? "" : "\n\tInvalid Command Line argument") << shown;
    }
}

TEST_F(ModuleText, CommandLineNeverWritesIntoItsText) {
    // A writable array with a lower-case keyword: folding the keyword in place would show up in
    // the comparison below.
    char text[] = "logfile=name.bin";
    const std::string before = text;
    EXPECT_EQ(CommandLine(text), 0u);
    EXPECT_EQ(before, text);
}

TEST_F(ModuleText, MakefnamPutsTheNameBesideTheModule) {
    // 248 characters of directory and the 11 of the name fill all 259.
    const std::string deepest = "D:\\" + std::string(244, 'd') + "\\";
    // One character deeper than the limit: 3 + 245 + 1 is 249 for the directory, and the 11 of the
    // name make 260.
    const std::string too_deep = "D:\\" + std::string(245, 'd') + "\\s.tlm";
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {"", "SNAPREC.LST"},
        {"snaprec.tlm", "SNAPREC.LST"},
        {"D:/PLC/MODULES/snaprec.tlm", "SNAPREC.LST"},
        {"D:snaprec.tlm", "SNAPREC.LST"},
        {"D:\\PLC\\MODULES\\snaprec.tlm", "D:\\PLC\\MODULES\\SNAPREC.LST"},
        {"D:\\PLC\\MODULES\\", "D:\\PLC\\MODULES\\SNAPREC.LST"},
        {"\\snaprec.tlm", "\\SNAPREC.LST"},
        {deepest + "s.tlm", deepest + "SNAPREC.LST"},
        // A directory too long for the name leaves it empty rather than cut.
        {too_deep, ""},
    };
    for (const auto& c : cases) {
        // strcpy doesn't check bounds, so the path and its terminator must fit in Path first.
        ASSERT_LT(c.path.size(), PATH_SIZE);
        std::strcpy(Path, c.path.c_str());
        char filename[FILENAME_SIZE];
        // The filler keeps an untouched buffer from passing as an empty name: the expected ""
        // needs a terminator written by makefnam.
        std::memset(filename, 'Q', sizeof filename);
        makefnam("SNAPREC.LST", filename);
        EXPECT_EQ(std::string(filename), c.expected) << c.path;
    }
}

} // namespace
