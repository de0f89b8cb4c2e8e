// The address list and the command line through real installs: what the
// module reads from SNAPREC.LST becomes the log's columns, in order.
#include "module_fixture.h"

#include <cstring>

namespace snaprec_test {
namespace {

// The module prints refused words in upper case, so callers pass them that way. The line starts
// with its newline and ends without one, which lets expectations be joined by plain concatenation.
std::string invalid(const std::string& word) {
    return "\n\tERROR: Invalid Velmor Address - " + word;
}

using Columns = std::vector<std::string>;
using AddressList = ModuleTest;

TEST_F(AddressList, WordsBecomeColumnsInFileOrder) {
    const struct {
        const char* name;
        // A std::string, because the row with a NUL must carry all its 16 bytes; a C string would
        // end after "N7:0 ".
        std::string list;
        Columns columns;
    } cases[] = {
        {"white space only", "\n  \t\n\r\n\f\v\n", {}},
        {"one per line", "N7:0\nF8:1\nT4:0.ACC\n", {"N7:0", "F8:1", "T4:0.ACC"}},
        {"mixed blanks and tabs", " N7:0\t \tN7:1  N7:2\t\n", {"N7:0", "N7:1", "N7:2"}},
        {"no newline at the end", "N7:4", {"N7:4"}},
        // Empty line, two addresses (lower case, tab, CRLF), a repeat, a tab.
        {"the four-line example",
         "\n  n7:0\tf8:1\r\nT4:0.acc N7:0\n\t\n",
         {"N7:0", "F8:1", "T4:0.ACC", "N7:0"}},
        {"duplicates stay columns", "N7:1 N7:1\nN7:1\n", {"N7:1", "N7:1", "N7:1"}},
        {"bits, members, short forms",
         "B3:4/15 R6:1.POS C5:0.DN I:3 O:0/2 S:1\n",
         {"B3:4/15", "R6:1.POS", "C5:0.DN", "I:3", "O:0/2", "S:1"}},
        // A stop byte ends the line: nothing after it is read.
        {"control byte", "N7:0\x01N7:1 N7:2\nN7:3\n", {"N7:0", "N7:3"}},
        {"byte 127", "N7:0 \x7fN7:1\n", {"N7:0"}},
        {"byte from 128 up", "N7:0 N7:1\xe9 N7:2\nN7:4\n", {"N7:0", "N7:1", "N7:4"}},
        {"NUL in a line", std::string("N7:0 \0N7:1\nN7:2\n", 16), {"N7:0", "N7:2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // googletest runs SetUp and TearDown once per test, not per row, so the loop restarts the
        // fixture itself. The last row is torn down by googletest.
        TearDown();
        SetUp();
        write_list(c.list);
        ASSERT_EQ(install(), 0u) << host->console();
        EXPECT_EQ(host->console(), std::string(kInitializing) + kCreating + kCompleted);
        ASSERT_EQ(deinstall(), 0u);
        expect_nothing_held();
        EXPECT_EQ(read_log("SNAPREC.BIN").columns(), c.columns);
    }
}

TEST_F(AddressList, EmptyFileFailsWith1002) {
    write_list("");
    // A file of one newline installs with no columns, but an empty one gives the first read
    // nothing, which counts as a failed read.
    EXPECT_EQ(install(), 1002u);
    EXPECT_EQ(host->console(), std::string(kInitializing) +
                                   "\n\tERROR: Unable to read SNAPREC.LST file" + kDeinstalling +
                                   failed(1002));
    expect_nothing_held();
}

TEST_F(AddressList, ReadErrorOnTheFirstLineIs1002AndLaterIsTheEnd) {
    write_list("N7:0\nN7:1\nN7:2\n");
    host->fail_call(SLOT_HlpFgets, 1);
    EXPECT_EQ(install(), 1002u);
    expect_nothing_held();

    // A read that fails after the first line ends the list there.
    fs::remove("SNAPREC.BIN");
    host->clear_console();
    // fail_call counts from the moment it is called: the first read of this install delivers N7:0
    // and the second fails. That looks like the end of the file, so the install succeeds with a
    // shortened list.
    host->fail_call(SLOT_HlpFgets, 2);
    EXPECT_EQ(install(), 0u);
    ASSERT_EQ(deinstall(), 0u);
    EXPECT_EQ(read_log("SNAPREC.BIN").columns(), Columns{"N7:0"});
}

TEST_F(AddressList, EveryRefusedWordIsReportedThen1020) {
    // Comments are words too; a refused word stops the storing but not the
    // reading.
    write_list("bad N7:0\n; a comment\nN7:0,N7:1 N7:2\nN99:0 F8:0/1 N7:9999\n");
    EXPECT_EQ(install(), 1020u);
    // A comma does not separate words, so "N7:0,N7:1" goes to the parser whole, while the valid
    // N7:0 and N7:2 produce no line.
    EXPECT_EQ(host->console(), std::string(kInitializing) + invalid("BAD") + invalid(";") +
                                   invalid("A") + invalid("COMMENT") + invalid("N7:0,N7:1") +
                                   invalid("N99:0") + invalid("F8:0/1") + invalid("N7:9999") +
                                   kDeinstalling + failed(1020));
    expect_nothing_held();
    EXPECT_FALSE(fs::exists("SNAPREC.BIN"));
    // Every word went to the parser, valid ones after the first refusal too.
    EXPECT_EQ(host->calls(SLOT_HlpAddressParse), 10u);
}

TEST_F(AddressList, GoodAddressesBeforeARefusalAreStoredButNotAfter) {
    // The first refusal is the third word; the allocations show only the
    // initial ten-record lists (no growth) whatever follows.
    std::string list = "N7:0 N7:1 XX";
    for (int i = 0; i < 30; ++i) {
        list += "\nN7:" + std::to_string(i);
    }
    write_list(list + "\n");
    EXPECT_EQ(install(), 1020u);
    // If storing went on after XX, 32 addresses would be kept and both lists would grow at the
    // 11th, 21st and 31st: six calls instead of none.
    EXPECT_EQ(host->calls(SLOT_HlpMemReAlloc), 0u);
    EXPECT_EQ(host->console(),
              std::string(kInitializing) + invalid("XX") + kDeinstalling + failed(1020));
}

TEST_F(AddressList, LinesLongerThanOneReadAreCutAtTheSeam) {
    // One read delivers at most 79 characters: "N7:12" starting at column 77
    // is cut into "N7" and ":12", each handed to the parser and refused.
    write_list(std::string(77, ' ') + "N7:12 N7:1\n");
    EXPECT_EQ(install(), 1020u);
    EXPECT_EQ(host->console(), std::string(kInitializing) + invalid("N7") + invalid(":12") +
                                   kDeinstalling + failed(1020));

    // Cut between two words, both are read.
    fs::remove("SNAPREC.BIN");
    host->clear_console();
    write_list(std::string(75, ' ') + "N7:1" + "N7:2\n");
    EXPECT_EQ(install(), 0u) << host->console();
    ASSERT_EQ(deinstall(), 0u);
    // The parentheses keep the comma inside the braces from splitting the macro's argument.
    EXPECT_EQ(read_log("SNAPREC.BIN").columns(), (Columns{"N7:1", "N7:2"}));
}

TEST_F(AddressList, AddressTextsOverTwelveCharactersAreRefused) {
    // With 20000 words in the file N100:10000 exists, so the 13-character text is refused for its
    // length and not for its address.
    host->table().add_file(SFT_INTEGER, 100, 20000);
    write_list("N100:1000/15\nN100:10000/15\n"); // 12 characters, then 13
    EXPECT_EQ(install(), 1020u);
    EXPECT_EQ(host->console(),
              std::string(kInitializing) + invalid("N100:10000/15") + kDeinstalling + failed(1020));

    fs::remove("SNAPREC.BIN");
    write_list("N100:1000/15\n");
    EXPECT_EQ(install(), 0u);
    ASSERT_EQ(deinstall(), 0u);
    EXPECT_EQ(read_log("SNAPREC.BIN").columns(), Columns{"N100:1000/15"});
}

// The host's parser may write into the text it is handed: the module stores
// the word as long as it was when checked, never past its 13 bytes.
TEST_F(AddressList, AddressTextIsStoredByTheLengthCheckedBeforeTheParse) {
    // The hook writes 31 bytes behind the word, so the buffer handed to the parser needs that
    // room: 12 + 31 = 43 bytes for N100:1000/15. N7:0 and F8:1 share a line, so the X's must not
    // spoil the next word either.
    host->on_parse([](char* text) {
        const size_t length = std::strlen(text);
        std::memset(text + length, 'X', 30); // lengthened to 30 more characters
        text[length + 30] = '\0';
    });
    write_list("N7:0 F8:1\nN100:1000/15\n");
    host->table().add_file(SFT_INTEGER, 100, 20000);
    ASSERT_EQ(install(), 0u) << host->console();
    host->on_parse(nullptr);
    ASSERT_EQ(deinstall(), 0u);
    const std::string log = read_file("SNAPREC.BIN");
    ASSERT_GE(log.size(), 120u + 3 * 13);
    // Raw bytes are compared so that X's after a terminator would show too. The length is given
    // because the literal contains NULs.
    EXPECT_EQ(log.substr(120, 3 * 13), std::string("N7:0\0\0\0\0\0\0\0\0\0"
                                                   "F8:1\0\0\0\0\0\0\0\0\0"
                                                   "N100:1000/15\0",
                                                   3 * 13));
}

TEST_F(AddressList, ListsGrowTenRecordsAtATime) {
    const struct {
        int addresses;
        // Key and address lists grow together, so each step of ten costs two calls: 45 addresses
        // need five blocks of ten, four steps, eight calls.
        uint64_t reallocs;
    } cases[] = {{0, 0}, {10, 0}, {11, 2}, {20, 2}, {21, 4}, {45, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.addresses);
        TearDown();
        SetUp();
        std::string list;
        Columns expected;
        for (int i = 0; i < c.addresses; ++i) {
            expected.push_back("N7:" + std::to_string(i));
            // A newline after each seventh address makes the tenth fall inside a line, so the
            // count must run on across lines. It also keeps lines below the 79 characters of one
            // read.
            list += expected.back() + (i % 7 == 6 ? "\n" : " ");
        }
        // The added newline matters for 0 addresses: an empty file would fail with 1002.
        write_list(list + "\n");
        ASSERT_EQ(install(), 0u);
        EXPECT_EQ(host->calls(SLOT_HlpMemReAlloc), c.reallocs);
        ASSERT_EQ(deinstall(), 0u);
        expect_nothing_held();
        EXPECT_EQ(read_log("SNAPREC.BIN").columns(), expected);
    }
}

TEST_F(AddressList, AllocationFailuresGive1000WithTheirLines) {
    std::string list;
    for (int i = 0; i < 11; ++i) {
        list += "N7:" + std::to_string(i) + " ";
    }
    const struct {
        TLM_SLOT slot;
        // Call 1 serves the key list and call 2 the address list. Eleven addresses are one more
        // than the first blocks hold, which brings the re-allocations about.
        uint32_t nth;
        const char* line;
    } cases[] = {
        {SLOT_HlpMemAlloc, 1, "\n\tERROR: Unable to allocate memory for KEY List"},
        {SLOT_HlpMemAlloc, 2, "\n\tERROR: Unable to allocate memory for ADDR List"},
        {SLOT_HlpMemReAlloc, 1, "\n\tERROR: Unable to re-allocate memory for KEY List"},
        {SLOT_HlpMemReAlloc, 2, "\n\tERROR: Unable to re-allocate memory for ADDR List"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TearDown();
        SetUp();
        write_list(list + "\n");
        host->fail_call(c.slot, c.nth);
        EXPECT_EQ(install(), 1000u);
        EXPECT_EQ(host->console(),
                  std::string(kInitializing) + c.line + kDeinstalling + failed(1000));
        expect_nothing_held();
        EXPECT_FALSE(fs::exists("SNAPREC.BIN"));
    }
}

TEST_F(AddressList, EditingTheListWhileLoggingChangesNothing) {
    host->table().set_word("N7:0", 11);
    host->table().set_word("N7:1", 22);
    write_list("N7:0\n");
    ASSERT_EQ(install(), 0u);
    // Were the list read again at the reopen, its columns N7:1 N7:0 would not match the log, and
    // the log would be replaced and lose its first record.
    write_list("N7:1 N7:0\n");
    auto rung = snaprec_rung();
    rung.scan(true);
    auto close = logclose_rung();
    close.scan(true);
    rung.scan(true); // a reopen reads no list
    ASSERT_EQ(deinstall(), 0u);
    const LogReader log = read_log("SNAPREC.BIN");
    EXPECT_EQ(log.columns(), Columns{"N7:0"});
    ASSERT_EQ(log.record_count(), 2u);
    EXPECT_EQ(log.word(1, 1), 11u);
}

using CommandLineInstall = ModuleTest;

TEST_F(CommandLineInstall, LogfileNamesTheLog) {
    // The keyword is taken in either case, the name keeps its own, blanks and tabs around are
    // dropped, and of two LOGFILE arguments the last holds.
    const struct {
        const char* cmdline;
        const char* logfile;
    } cases[] = {
        {"LOGFILE=plant.bin", "plant.bin"},
        {" logfile=Lower.BIN\t", "Lower.BIN"},
        {"LOGFILE=a.bin LogFile=b.bin", "b.bin"},
        {"LOGFILE=logs\\day.bin", "logs/day.bin"},
        {"", "SNAPREC.BIN"},
        {" \t ", "SNAPREC.BIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmdline);
        TearDown();
        SetUp();
        fs::create_directories("logs");
        write_list("N7:0\n");
        ASSERT_EQ(install(c.cmdline), 0u) << host->console();
        ASSERT_EQ(deinstall(), 0u);
        // 120 header bytes and one 13-byte address text, with no record.
        EXPECT_EQ(read_log(c.logfile).size(), 133u);
    }
}

TEST_F(CommandLineInstall, EmptyLogfileFailsAtTheCreate) {
    write_list("N7:0\n");
    // An empty name gets past the command line and does not fall back to SNAPREC.BIN; the create
    // then fails after its line is printed.
    EXPECT_EQ(install("LOGFILE="), 1003u);
    EXPECT_EQ(host->console(),
              std::string(kInitializing) + kCreating + kDeinstalling + failed(1003));
    expect_nothing_held();
}

TEST_F(CommandLineInstall, LogfileNameKeptAcrossInstalls) {
    write_list("N7:0\n");
    ASSERT_EQ(install("LOGFILE=kept.bin"), 0u);
    ASSERT_EQ(deinstall(), 0u);
    // A null command line leaves the name of the install before it in force, so this install
    // reopens kept.bin.
    ASSERT_EQ(install(nullptr), 0u);
    ASSERT_EQ(deinstall(), 0u);
    EXPECT_TRUE(fs::exists("kept.bin"));
    EXPECT_FALSE(fs::exists("SNAPREC.BIN"));
}

TEST_F(CommandLineInstall, TooLongLogfileIsRefused) {
    write_list("N7:0\n");
    const std::string cmdline = "LOGFILE=" + std::string(260, 'x');
    EXPECT_EQ(install(cmdline.c_str()), 1008u);
    // Unlike the failures above, this one ends without the Deinstalling and failure lines.
    EXPECT_EQ(host->console(), std::string(kInitializing) + "\n\tInvalid Command Line argument");
    expect_nothing_held();
}

} // namespace
} // namespace snaprec_test
