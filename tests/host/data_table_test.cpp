// Data-table files: the default table, configuration, storage layout, and
// files removed or shrunk while the host runs.
#include "tlmhost/data_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace {

using tlmhost::DataTable;

// Files 0 to 8 must have exactly these sections and sizes, and no other number up to 255 may be in
// use. Other tests rely on this, for instance on file 9 being absent.
TEST(DataTable, ATableStartsWithTheDefaultFiles) {
    const DataTable table;
    struct Expect {
        uint32_t file;
        DT_T section;
        uint32_t elements;
    };
    const Expect defaults[] = {
        {0, SFT_OUTPUT, 64},  {1, SFT_INPUT, 64},    {2, SFT_STATUS, 64},
        {3, SFT_BIT, 64},     {4, SFT_TIMER, 32},    {5, SFT_COUNTER, 32},
        {6, SFT_CONTROL, 16}, {7, SFT_INTEGER, 256}, {8, SFT_FLOAT, 128},
    };
    for (const Expect& e : defaults) {
        // Both are reset on every pass, so a value left over from the file before cannot make the
        // check succeed.
        DT_T section{};
        uint32_t elements = 0;
        ASSERT_TRUE(table.file_info(e.file, section, elements)) << e.file;
        EXPECT_EQ(section, e.section) << e.file;
        EXPECT_EQ(elements, e.elements) << e.file;
    }
    for (uint32_t file = 9; file <= 255; ++file) {
        EXPECT_FALSE(table.has_file(file)) << file;
    }
}

// An address outside the table gives null, not an exception. Each limit is tried from both sides:
// integer file 7 has 256 elements, so 255 is valid and 256 is not.
TEST(DataTable, WordPtrChecksFileElementAndWord) {
    DataTable table;
    EXPECT_NE(table.word_ptr(7, 255, 0), nullptr);
    EXPECT_EQ(table.word_ptr(7, 256, 0), nullptr);
    EXPECT_EQ(table.word_ptr(7, 0, 1), nullptr);  // one word per integer
    EXPECT_NE(table.word_ptr(4, 31, 2), nullptr); // three per timer
    EXPECT_EQ(table.word_ptr(4, 31, 3), nullptr);
    EXPECT_EQ(table.word_ptr(8, 0, 1), nullptr); // one float per element
    EXPECT_EQ(table.word_ptr(9, 0, 0), nullptr); // no such file
    EXPECT_EQ(table.word_ptr(256, 0, 0), nullptr);
    // The largest 32-bit number shows that the file check does not wrap round to a valid file.
    EXPECT_EQ(table.word_ptr(0xFFFFFFFFu, 0, 0), nullptr);
}

TEST(DataTable, ElementsLieInStorageAsTheModuleReadsThem) {
    DataTable table;
    // Consecutive integers are consecutive 16-bit words.
    auto* n0 = static_cast<uint16_t*>(table.word_ptr(7, 0, 0));
    EXPECT_EQ(static_cast<void*>(n0 + 1), table.word_ptr(7, 1, 0));
    // A timer element is a TIMER: ctl, pre, acc.
    table.set_word("T4:3.PRE", 500);
    table.set_word("T4:3.ACC", -2);
    // DN is bit 13 of the control word. As nothing else was set, ctl must equal 1 << 13, or 8192,
    // exactly.
    table.set_bit("T4:3.DN", true);
    const auto* timer = static_cast<const TIMER*>(table.word_ptr(4, 3, 0));
    EXPECT_EQ(timer->pre, 500);
    EXPECT_EQ(timer->acc, -2);
    EXPECT_EQ(timer->ctl, 1u << 13);
    // The next TIMER in memory must be element 4, so the elements follow each other without a gap
    // and a module can step through them with a pointer.
    EXPECT_EQ(static_cast<const void*>(timer + 1), table.word_ptr(4, 4, 0));
    // The pointer is taken before the values are set: the setters must write into this same
    // storage for the checks below to see 12 and 3.
    const auto* control = static_cast<const CONTROL*>(table.word_ptr(6, 1, 0));
    table.set_word("R6:1.LEN", 12);
    table.set_word("R6:1.POS", 3);
    EXPECT_EQ(control->len, 12);
    EXPECT_EQ(control->pos, 3);
    // A float element is a 4-byte float.
    table.set_float("F8:2", 1.5f);
    uint32_t bits = 0;
    // Copying the bytes shows the raw form of the float. 1.5 has sign 0, exponent 127 and the top
    // fraction bit set: 0x3F800000 for 1.0 plus 0x00400000 gives 0x3FC00000.
    std::memcpy(&bits, table.word_ptr(8, 2, 0), 4);
    EXPECT_EQ(bits, 0x3FC00000u);
    EXPECT_EQ(static_cast<char*>(table.word_ptr(8, 3, 0)) -
                  static_cast<char*>(table.word_ptr(8, 2, 0)),
              4);
}

TEST(DataTable, WordsAndBitsAreSetAndReadBackByAddress) {
    DataTable table;
    // A word is 16 bits without a sign of its own: -1 is stored as FFFF, which get_word gives as
    // 65535 and get_signed as -1.
    table.set_word("N7:5", -1);
    EXPECT_EQ(table.get_word("N7:5"), 65535u);
    EXPECT_EQ(table.get_signed("N7:5"), -1);
    table.set_word("N7:5", 0x12345);
    EXPECT_EQ(table.get_word("N7:5"), 0x2345u); // the low 16 bits
    table.set_word("B3:0", 0);
    // Bit 4 alone makes the word 1 << 4, that is 16. get_word also takes an address with a bit in
    // it, as used below, and gives the whole word.
    table.set_bit("B3:0/4", true);
    EXPECT_EQ(table.get_word("B3:0"), 16u);
    EXPECT_TRUE(table.get_bit("B3:0/4"));
    table.set_bit("B3:0/4", false);
    EXPECT_EQ(table.get_word("B3:0/4"), 0u);
    EXPECT_FLOAT_EQ(table.get_float("F8:0"), 0.0f);

    // The accessor has to fit the address: no word access to a float, no float access to an
    // integer, no bit access without a bit in the address, and no access to a file that does not
    // exist.
    EXPECT_THROW(table.set_word("F8:0", 1), std::invalid_argument);
    EXPECT_THROW(table.set_float("N7:0", 1.0f), std::invalid_argument);
    EXPECT_THROW(table.get_word("N9:0"), std::invalid_argument);
    EXPECT_THROW(table.set_bit("N7:0", true), std::invalid_argument);
    // Caught by hand because the text matters too: it must name the address and the reason, not
    // just be of the right type.
    try {
        table.get_word("N7:999");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("N7:999"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("out of range"), std::string::npos) << e.what();
    }
}

TEST(DataTable, ConfigureAddsFiles) {
    DataTable table;
    table.configure("N10:100,F20:50,B13:16,T30:2,N7:10");
    DT_T section{};
    uint32_t elements = 0;
    ASSERT_TRUE(table.file_info(10, section, elements));
    EXPECT_EQ(section, SFT_INTEGER);
    EXPECT_EQ(elements, 100u);
    ASSERT_TRUE(table.file_info(20, section, elements));
    EXPECT_EQ(section, SFT_FLOAT);
    EXPECT_EQ(elements, 50u);
    ASSERT_TRUE(table.file_info(13, section, elements));
    EXPECT_EQ(section, SFT_BIT);
    EXPECT_EQ(elements, 16u);
    // T30:2 has elements 0 and 1, so word 2 of element 1 is the very last word of the file.
    EXPECT_NE(table.word_ptr(30, 1, 2), nullptr);
    // A file named again is replaced.
    ASSERT_TRUE(table.file_info(7, section, elements));
    EXPECT_EQ(elements, 10u);
    table.configure("");
    EXPECT_TRUE(table.has_file(10));
}

TEST(DataTable, ConfigureRefusesBadSpecsWhole) {
    // Each spec breaks one rule: unknown or missing parts, trailing characters, file number above
    // 255, count too large, empty items between or around commas. Lower case is refused here too,
    // although tlmhost accepts n10:5 on its command line, so the conversion has to happen before
    // configure.
    for (const char* spec : {"X10:5", "N:5", "N10", "N10:", "N10:5x", "N256:5", "N10:65537",
                             "N10:5,", ",N10:5", "N10:5,,F20:1", "n10:5", "N10:1234567"}) {
        // A new table for each spec, so that no file 10 from an earlier pass can hide or cause a
        // failure.
        DataTable table;
        EXPECT_THROW(table.configure(spec), std::invalid_argument) << spec;
        EXPECT_FALSE(table.has_file(10)) << spec;
    }
    DataTable table;
    // The first item is good and comes before the bad one; adding files while still reading the
    // spec would leave N10 behind.
    EXPECT_THROW(table.configure("N10:5,Q11:5"), std::invalid_argument);
    EXPECT_FALSE(table.has_file(10)); // nothing added from a spec with an error
}

TEST(DataTable, AddFileRefusesWhatItCannotHold) {
    DataTable table;
    EXPECT_THROW(table.add_file(SFT_INTEGER, 256, 1), std::invalid_argument);
    EXPECT_THROW(table.add_file(SFT_PID, 20, 1), std::invalid_argument); // no notation for it
    EXPECT_THROW(table.add_file(SFT_INTEGER, 20, tlmhost::kMaxElements + 1), std::invalid_argument);
    // The limit itself is allowed, and its last element, one below the count, must be reachable.
    table.add_file(SFT_INTEGER, 20, tlmhost::kMaxElements);
    EXPECT_NE(table.word_ptr(20, tlmhost::kMaxElements - 1, 0), nullptr);
}

TEST(DataTable, RemovedFileGivesNull) {
    DataTable table;
    table.set_word("N7:3", 42);
    ASSERT_NE(table.word_ptr(7, 3, 0), nullptr);
    table.remove_file(7);
    EXPECT_FALSE(table.has_file(7));
    EXPECT_EQ(table.word_ptr(7, 3, 0), nullptr);
    BINADDR a{};
    // Parsing checks against the files present now, so an address that was valid before the
    // removal no longer parses.
    EXPECT_FALSE(table.parse("N7:3", a));
    // Added again, it starts at zero.
    table.add_file(SFT_INTEGER, 7, 10);
    EXPECT_EQ(table.get_word("N7:3"), 0u);
}

TEST(DataTable, ShrinkKeepsWhatStaysAndCutsTheRest) {
    DataTable table;
    // The values sit on both sides of the coming cuts: N7:3 is the last element kept by a size of
    // 4, F8:1 and T4:1 the last kept by a size of 2, while N7:200 and F8:100 fall away.
    table.set_word("N7:3", 42);
    table.set_word("N7:200", 7);
    table.set_float("F8:1", 2.5f);
    table.set_float("F8:100", 3.5f);
    table.set_word("T4:1.ACC", 9);
    table.resize_file(7, 4);
    table.resize_file(8, 2);
    table.resize_file(4, 2);
    EXPECT_EQ(table.get_word("N7:3"), 42u);
    EXPECT_EQ(table.word_ptr(7, 4, 0), nullptr);
    EXPECT_EQ(table.word_ptr(7, 200, 0), nullptr);
    EXPECT_FLOAT_EQ(table.get_float("F8:1"), 2.5f);
    EXPECT_EQ(table.word_ptr(8, 100, 0), nullptr);
    EXPECT_EQ(table.get_word("T4:1.ACC"), 9u);
    EXPECT_EQ(table.word_ptr(4, 2, 0), nullptr);
    // Grown again, the cut elements come back as zero.
    table.resize_file(7, 256);
    EXPECT_EQ(table.get_word("N7:200"), 0u);
    // Resizing needs an existing file: it throws for file 9 and does not create it.
    EXPECT_THROW(table.resize_file(9, 1), std::invalid_argument);
}

} // namespace
