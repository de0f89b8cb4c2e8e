// The host's address notation: what it accepts (with the record it fills)
// and what it refuses (with the reason).
#include "test_support.h"
#include "tlmhost/data_table.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using tlmhost::DataTable;

// The default table and a few more files, as a user would configure them.
DataTable test_table() {
    // The default table already holds the files that the cases use without configuring them, such
    // as N7 with 256 elements and T4 with 32; configure() adds to these. Both parameterised tests
    // build their table here, so a changed size shifts which elements count as the last one.
    DataTable table;
    // The sizes set the limits that the cases probe: N10:100 makes N10:99 the last element, F20:50
    // makes it F20:49. A9 is needed by the refusals too, where N9:0 must fail because file 9 is
    // ASCII. N12 must stay out of this list, as N12:0 is expected to find no file.
    table.configure("N10:100,F20:50,B13:16,A9:4,D11:4");
    return table;
}

// The expected record for one address text. The word counts from 0 within the element, and a bit
// of -1 means that the address names a whole word or element and no single bit.
struct Accepted {
    const char* text;
    DT_T section;
    int32_t file;
    int32_t element;
    int32_t word;
    int32_t bit;
};

class AcceptedAddress : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedAddress, FillsTheRecord) {
    const Accepted& c = GetParam();
    const DataTable table = test_table();
    BINADDR a;
    // Filled with a pattern that no case expects, so a field that parse() leaves unset shows up as
    // a mismatch instead of passing as a lucky zero.
    std::memset(&a, 0x5A, sizeof a);
    std::string why;
    // Stops here on a refusal, because the record would then still hold the fill pattern and the
    // comparison below would only add noise to the reason printed.
    ASSERT_TRUE(table.parse(c.text, a, &why)) << why;
    // The first field is expected to be 0 in each case; the other five come from the case.
    EXPECT_EQ(tlmhost_test::fields(a),
              (tlmhost_test::AddrFields{0, c.section, c.file, c.element, c.word, c.bit}));
}

// A member name picks a word and a status name picks a bit of word 0. T4:2.ACC/3 is file 4,
// element 2, word 2, bit 3, while T4:31.DN is word 0, bit 13, the same place that T4:0/13 reaches
// by number in element 0.
INSTANTIATE_TEST_SUITE_P(
    Notation, AcceptedAddress,
    ::testing::Values(
        // One word per element; the last element of a file.
        Accepted{"N7:12", SFT_INTEGER, 7, 12, 0, -1},
        Accepted{"N7:255", SFT_INTEGER, 7, 255, 0, -1}, Accepted{"B3:4", SFT_BIT, 3, 4, 0, -1},
        Accepted{"F8:0", SFT_FLOAT, 8, 0, 0, -1}, Accepted{"F8:127", SFT_FLOAT, 8, 127, 0, -1},
        // Bits.
        Accepted{"B3:4/15", SFT_BIT, 3, 4, 0, 15}, Accepted{"B3:4/0", SFT_BIT, 3, 4, 0, 0},
        Accepted{"N7:1/9", SFT_INTEGER, 7, 1, 0, 9},
        // Timers, counters, controls: bare element, members, status bits.
        Accepted{"T4:2", SFT_TIMER, 4, 2, 0, -1}, Accepted{"T4:2.PRE", SFT_TIMER, 4, 2, 1, -1},
        Accepted{"T4:2.ACC", SFT_TIMER, 4, 2, 2, -1}, Accepted{"T4:2.ACC/3", SFT_TIMER, 4, 2, 2, 3},
        Accepted{"T4:2.EN", SFT_TIMER, 4, 2, 0, 15}, Accepted{"T4:2.TT", SFT_TIMER, 4, 2, 0, 14},
        Accepted{"T4:31.DN", SFT_TIMER, 4, 31, 0, 13}, Accepted{"T4:0/13", SFT_TIMER, 4, 0, 0, 13},
        Accepted{"C5:0.PRE", SFT_COUNTER, 5, 0, 1, -1},
        Accepted{"C5:0.ACC", SFT_COUNTER, 5, 0, 2, -1},
        Accepted{"C5:1.CU", SFT_COUNTER, 5, 1, 0, 15},
        Accepted{"C5:1.CD", SFT_COUNTER, 5, 1, 0, 14},
        Accepted{"C5:1.DN", SFT_COUNTER, 5, 1, 0, 13},
        Accepted{"C5:1.OV", SFT_COUNTER, 5, 1, 0, 12},
        Accepted{"C5:1.UN", SFT_COUNTER, 5, 1, 0, 11},
        Accepted{"C5:1.UA", SFT_COUNTER, 5, 1, 0, 10},
        Accepted{"R6:1.LEN", SFT_CONTROL, 6, 1, 1, -1},
        Accepted{"R6:1.POS", SFT_CONTROL, 6, 1, 2, -1},
        Accepted{"R6:1.EN", SFT_CONTROL, 6, 1, 0, 15},
        Accepted{"R6:1.EU", SFT_CONTROL, 6, 1, 0, 14},
        Accepted{"R6:1.DN", SFT_CONTROL, 6, 1, 0, 13},
        Accepted{"R6:1.EM", SFT_CONTROL, 6, 1, 0, 12},
        Accepted{"R6:1.ER", SFT_CONTROL, 6, 1, 0, 11},
        Accepted{"R6:1.UL", SFT_CONTROL, 6, 1, 0, 10}, Accepted{"R6:1.IN", SFT_CONTROL, 6, 1, 0, 9},
        Accepted{"R6:15.FD", SFT_CONTROL, 6, 15, 0, 8},
        // O, I and S without their file number, and with it.
        Accepted{"I:3", SFT_INPUT, 1, 3, 0, -1}, Accepted{"O:0/2", SFT_OUTPUT, 0, 0, 0, 2},
        Accepted{"S:1", SFT_STATUS, 2, 1, 0, -1}, Accepted{"I1:3", SFT_INPUT, 1, 3, 0, -1},
        Accepted{"O0:63", SFT_OUTPUT, 0, 63, 0, -1},
        // Configured files, and the sections A and D.
        Accepted{"N10:99", SFT_INTEGER, 10, 99, 0, -1},
        Accepted{"F20:49", SFT_FLOAT, 20, 49, 0, -1}, Accepted{"B13:15/7", SFT_BIT, 13, 15, 0, 7},
        Accepted{"A9:3", SFT_ASCII, 9, 3, 0, -1}, Accepted{"D11:0", SFT_BCD, 11, 0, 0, -1},
        // Leading zeros are only digits.
        Accepted{"N007:01", SFT_INTEGER, 7, 1, 0, -1}));

// A text that must be refused. Only a part of the message is compared, so the wording around it
// may change without breaking the case.
struct Refused {
    const char* text;
    const char* reason; // a part of the reason
};

class RefusedAddress : public ::testing::TestWithParam<Refused> {};

// Checks three things about a refusal: the verdict, the reason, and that the caller's record is
// untouched, so that a caller may keep using the address it had before.
TEST_P(RefusedAddress, LeavesTheRecordAndSaysWhy) {
    const Refused& c = GetParam();
    const DataTable table = test_table();
    BINADDR a;
    std::memset(&a, 0x5A, sizeof a);
    // Copied before the call; comparing against it afterwards shows whether parse() wrote part of
    // the record before it found the error.
    BINADDR before = a;
    std::string why;
    // An expectation and not an assertion, so that the reason and the record are still checked
    // when the verdict is wrong.
    EXPECT_FALSE(table.parse(c.text, a, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << "reason: " << why;
    EXPECT_EQ(std::memcmp(&a, &before, sizeof a), 0);
    // Without a reason buffer the verdict is the same.
    EXPECT_FALSE(table.parse(c.text, a));
}

// The parser itself takes upper case only: n7:0 fails at its prefix and T4:0.acc at its member, so
// folding is left to the caller. Text after a complete address is an error too, and the message
// quotes the rest: N7:0,N7:1 stops after N7:0 and reports ',N7:1'. Limits are tried one past the
// end, such as element 256 of 256 and bit 16 of 16.
INSTANTIATE_TEST_SUITE_P(
    Notation, RefusedAddress,
    ::testing::Values(
        Refused{"", "empty text"}, Refused{"X7:0", "'X' is not a section prefix"},
        Refused{"n7:0", "'n' is not a section prefix"}, Refused{" N7:0", "is not a section prefix"},
        Refused{"N7", "expected ':' after N7"}, Refused{"N7;0", "expected ':'"},
        Refused{"N7:", "element number missing"}, Refused{"N:1", "file number missing"},
        Refused{"T:1", "file number missing"},
        Refused{"N256:0", "file number 256 out of range (0 to 255)"},
        Refused{"N1000:0", "out of range (0 to 255)"}, Refused{"N12:0", "no file N12"},
        Refused{"N9:0", "file 9 is an ASCII file (A9)"},
        Refused{"N8:0", "file 8 is a float file (F8), not an integer file"},
        Refused{"F7:0", "file 7 is an integer file (N7), not a float file"},
        Refused{"I2:0", "file 2 is a status file (S2), not an input file"},
        Refused{"N7:256", "element 256 out of range: file N7 has 256 elements (0 to 255)"},
        Refused{"N7:123456", "element 123456 out of range"},
        Refused{"T4:32.ACC", "element 32 out of range"},
        Refused{"B3:4/16", "bit 16 out of range (0 to 15)"}, Refused{"B3:4/100", "out of range"},
        Refused{"B3:4/", "bit number missing"}, Refused{"F8:0/1", "a float has no bits"},
        Refused{"F8:0.ACC", "a float element has no members"},
        Refused{"N7:0.ACC", "an integer element has no members"},
        Refused{"T4:0.LEN", "'.LEN' is not a member of a timer"},
        Refused{"R6:0.ACC", "'.ACC' is not a member of a control"},
        Refused{"C5:0.TT", "'.TT' is not a member of a counter"},
        Refused{"T4:0.", "'.' is not a member"}, Refused{"T4:0.DN/3", "already names a bit"},
        Refused{"T4:0.acc", "'.' is not a member"},
        Refused{"N7:0 ", "unexpected characters after the address: ' '"},
        Refused{"N7:0X", "unexpected characters"}, Refused{"N7:0:1", "unexpected characters"},
        Refused{"N7:0,N7:1", "unexpected characters after the address: ',N7:1'"},
        Refused{"B3:4/3/4", "unexpected characters"}));

TEST(AddressParser, ANonExistentOrShrunkFileIsRefused) {
    DataTable table;
    BINADDR a{};
    // Shows first that the address is valid in the default table, so the refusal below can only
    // come from the resize.
    ASSERT_TRUE(table.parse("N7:200", a));
    // With 100 elements the last one is 99, so element 200 must now fail: parse() goes by the
    // table's current sizes.
    table.resize_file(7, 100);
    std::string why;
    EXPECT_FALSE(table.parse("N7:200", a, &why));
    EXPECT_NE(why.find("file N7 has 100 elements (0 to 99)"), std::string::npos) << why;
    // A file of no elements still exists but has no valid range to print, hence a reason of its
    // own.
    table.resize_file(7, 0);
    EXPECT_FALSE(table.parse("N7:0", a, &why));
    EXPECT_NE(why.find("has no elements"), std::string::npos) << why;
    // I:0 leaves out the file number, which stands for file 1. The refusal must name the file that
    // was looked for, I1, although the text never gave the number.
    table.remove_file(1);
    EXPECT_FALSE(table.parse("I:0", a, &why));
    EXPECT_NE(why.find("no file I1"), std::string::npos) << why;
}

} // namespace
