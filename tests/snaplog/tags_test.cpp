// Tag files (good and bad forms) and the columns as exports show them.
#include "exact_rounding.h"
#include "logs.h"

#include "snaplog/column_view.h"
#include "snaplog/tags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cmath>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace snaplog::test {
namespace {

// The tests feed CSV text to parse_tags and check the Tag records, or the TagError message, that
// come back. The view tests go one step further: LogBuilder writes a log with chosen addresses,
// column_views joins its columns with the parsed tags, and each ColumnView is given stored words
// to turn into values. round_decimals is checked apart from both, on plain numbers. The last test
// reads the tag files kept in the source tree and compares them with the column lists beside them.
TEST(TagFile, ReadsEveryColumnAndDefaults) {
    const TagFile f = parse_tags("address,name,unit,scale,offset,decimals,type\r\n"
                                 "n7:3,Oven temperature,\xC2\xB0"
                                 "C,0.1,-5,1,signed\r\n"
                                 "B3:0/3,Door closed,,,,,\r\n"
                                 "\r\n"
                                 "F8:0,Flow,m3/h,2,0.5,,float\r\n",
                                 "plant.tags.csv");
    // The blank row makes no tag, so five lines after the header give three. The assertion ends
    // the test on another count, before the indexing below could run past the end.
    ASSERT_EQ(f.tags.size(), 3u);
    const Tag& t = f.tags[0];
    EXPECT_EQ(t.address, "N7:3");
    EXPECT_EQ(t.name, "Oven temperature");
    // The literal is split because C is a hex digit and would otherwise be read as part of the
    // \xB0 escape.
    EXPECT_EQ(t.unit, "\xC2\xB0"
                      "C");
    EXPECT_EQ(t.scale, 0.1);
    EXPECT_EQ(t.offset, -5.0);
    EXPECT_EQ(t.decimals, 1);
    EXPECT_EQ(t.type, ValueKind::word_signed);
    EXPECT_EQ(t.line, 2u);

    const Tag& door = f.tags[1];
    EXPECT_EQ(door.scale, 1.0);
    EXPECT_EQ(door.offset, 0.0);
    // -1 means that no decimals were given, which differs from 0; round_decimals leaves a value as
    // it is for -1.
    EXPECT_EQ(door.decimals, -1);
    EXPECT_FALSE(door.type.has_value());
    EXPECT_EQ(f.tags[2].line, 5u);
    EXPECT_EQ(f.tags[2].type, ValueKind::floating);
}

// The forms a spreadsheet saves: a byte-order mark, ';' with decimal commas,
// quoted fields, columns in another order, Latin-1 text, no line end at the end.
TEST(TagFile, ReadsWhatSpreadsheetsSave) {
    // Every case holds one tag, for N7:3; name, unit, scale and offset are what must come out,
    // defaults included (empty texts, scale 1, offset 0).
    struct Case {
        const char* what;
        std::string text;
        std::string name;
        std::string unit;
        double scale;
        double offset;
    };
    // Decimal commas are read where ';' parts the fields, so "0,5" is 0.5 there. The lone Latin-1
    // byte B0 must come out as the UTF-8 pair C2 B0. In the trailing-fields case the row has 8
    // fields and the header 7, which passes because the surplus is empty; the same count with text
    // in the eighth field is an error in the next test.
    const Case cases[] = {
        {"BOM and LF",
         "\xEF\xBB\xBF"
         "address,name,unit,scale,offset\nN7:3,T,C,0.5,1\n",
         "T", "C", 0.5, 1},
        {"semicolons and decimal commas",
         "address;name;unit;scale;offset\r\nN7:3;T;C;0,5;-1,25\r\n", "T", "C", 0.5, -1.25},
        {"quoted fields",
         "address,name,unit,scale,offset\n\"N7:3\",\"Tank, \"\"east\"\"\",\"kg\",\"2\",\"3\"\n",
         "Tank, \"east\"", "kg", 2, 3},
        {"columns in another order, any case",
         "Name,OFFSET,Address,Unit,Scale\nT,4,N7:3,bar,1e-2\n", "T", "bar", 0.01, 4},
        {"Latin-1",
         "address,name,unit,scale,offset\nN7:3,T,\xB0"
         "C,1,0",
         "T",
         "\xC2\xB0"
         "C",
         1, 0},
        {"blanks around fields",
         "address , name , unit , scale , offset\n N7:3 , T , C , +2 , 0 \n", "T", "C", 2, 0},
        {"trailing empty fields", "address;name;unit;scale;offset;;\nN7:3;T;C;1;0;;;\n", "T", "C",
         1, 0},
        {"address and name alone", "address,name\nN7:3,T\n", "T", "", 1, 0},
        {"address alone", "address\nN7:3\n", "", "", 1, 0},
        {"some columns, another order", "scale,address\n0.5,N7:3\n", "", "", 0.5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TagFile f = parse_tags(c.text, "t.csv");
        ASSERT_EQ(f.tags.size(), 1u);
        EXPECT_EQ(f.tags[0].address, "N7:3");
        EXPECT_EQ(f.tags[0].name, c.name);
        EXPECT_EQ(f.tags[0].unit, c.unit);
        EXPECT_DOUBLE_EQ(f.tags[0].scale, c.scale);
        EXPECT_DOUBLE_EQ(f.tags[0].offset, c.offset);
    }
}

// Every bad form fails with the file, the line and what is wrong.
TEST(TagFile, BadFormsFailWithFileAndLine) {
    const std::string head = "address,name,unit,scale,offset,decimals,type\n";
    struct Case {
        std::string text;
        std::string message; // the start of what()
    };
    // The UTF-16 texts are built with an explicit length, since a plain literal would end at its
    // first zero byte. Without a header row there is no line to name, so those messages carry the
    // file alone. A decimal comma is refused in a comma-separated file even inside quotes. Names
    // clash without regard to case (Level and LEVEL), and a name that reads as an address is
    // refused whether or not that address has a tag.
    const Case cases[] = {
        {"", "t.csv: no header row"},
        {"\n\n", "t.csv: no header row"},
        {"address,name,unit,scale,offset,colour\n", "t.csv:1: unknown column \"colour\""},
        {"N7:0,Level,m,1,0\n", "t.csv:1: unknown column \"N7:0\": the first row is the header "
                                "row, which names the columns: address, and any of"},
        {std::string("\xFF\xFE" "a\0d\0", 6), "t.csv: saved as UTF-16 (Notepad's \"Unicode\"): "
                                             "save it as UTF-8"},
        {std::string("a\0d\0", 4), "t.csv: saved as UTF-16"},
        {"name,unit,scale,offset\n", "t.csv:1: the header names no \"address\" column"},
        {"address,name,unit,scale,offset,name\n", "t.csv:1: column \"name\" named twice"},
        {head + "N7:0,A,,x1,0\n", "t.csv:2: scale \"x1\" is not a number"},
        {head + "N7:0,A,,1,\"1,5\"\n", "t.csv:2: offset \"1,5\" is not a number"},
        {head + "N7:0,A,,inf,0\n", "t.csv:2: scale \"inf\" is not a number"},
        {head + "N7:0,A,,1,0,1.5\n", "t.csv:2: decimals \"1.5\" is not a whole number"},
        {head + "N7:0,A,,1,0,16\n", "t.csv:2: decimals \"16\" is not a whole number"},
        {head + "N7:0,A,,1,0,,integer\n", "t.csv:2: type \"integer\" is not one of"},
        {head + "F8:0,A,,1,0,,signed\n", "t.csv:2: F8:0 holds a float"},
        {head + "N7:0,A,,1,0,,float\n", "t.csv:2: type float needs an F address"},
        {head + "N7:0,A,,1,0,,bit\n", "t.csv:2: type bit needs an address that names a bit"},
        {head + "\n,A,,1,0\n", "t.csv:3: the address is empty"},
        {head + "N7:0,A,,1,0,,,x\n", "t.csv:2: 8 fields, the header names 7"},
        {head + "N7:0,A,,1,0\nn7:0,B,,1,0\n", "t.csv:3: address N7:0 has a tag already, on line 2"},
        {head + "N7:0,Level,,1,0\nN7:1,LEVEL,,1,0\n", "t.csv:3: name \"LEVEL\" is used already"},
        {head + "N7:6,N7:7,,1,0\n", "t.csv:2: name \"N7:7\" is an address"},
        {head + "N7:6,n7:7,,1,0\n", "t.csv:2: name \"n7:7\" is an address"},
        {head + "N7:0,Level,,1,0\nN7:6,F8:0,,1,0\n", "t.csv:3: name \"F8:0\" is an address"},
        {head + "N7:0,\"Level,,1,0\n", "t.csv:2: a quote is not closed"},
        {head + "N7:0,\"Level\"x,,1,0\n", "t.csv:2: text after the closing quote"},
    };
    for (const Case& c : cases) {
        try {
            parse_tags(c.text, "t.csv");
            // Reached only when nothing was thrown; it records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const TagError& e) {
            // Only as many characters as the expected message has are compared, so the table can
            // leave out the tail of a long message; the full text is printed on a mismatch.
            EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message)
                << "got: " << e.what();
        }
    }
}

TEST(TagFile, ReadsAFileAndNamesTheDefaultBesideTheLog) {
    TempDir dir;
    // Only the last extension is replaced: plant.log.bin keeps its ".log", and a name without an
    // extension just gains the new one.
    EXPECT_EQ(default_tag_path(dir / "SNAPREC.BIN"), dir / "SNAPREC.tags.csv");
    EXPECT_EQ(default_tag_path(dir / "plant.log.bin"), dir / "plant.log.tags.csv");
    EXPECT_EQ(default_tag_path("SNAPREC"), std::filesystem::path("SNAPREC.tags.csv"));

    const auto path = dir / "SNAPREC.tags.csv";
    // This comes before the file is written: a missing file must be reported as a TagError too.
    EXPECT_THROW(read_tag_file(path), TagError);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next line reads it.
    std::ofstream(path, std::ios::binary) << "address,name,unit,scale,offset\nN7:0,A,u,1,0\n";
    EXPECT_EQ(read_tag_file(path).tags.at(0).name, "A");
    // Opening the file again empties it first, so it ends up exactly one byte over the limit.
    std::ofstream(path, std::ios::binary) << std::string(max_tag_file_size + 1, '\n');
    EXPECT_THROW(read_tag_file(path), TagError);
}

class ViewTest : public ::testing::Test {
protected:
    // Each call writes to the same log.bin, so a test that opens a second log must be done with
    // the first one.
    Log open(const LogBuilder& b) {
        const auto p = dir / "log.bin";
        b.write(p);
        return Log::open(p);
    }
    // Each test gets its own fixture and so its own directory. Logs are locals of the test bodies
    // and are gone before this member removes the files.
    TempDir dir;
};

// Engineering values and bit values, with and without tags, and --raw.
TEST_F(ViewTest, ValuesAreScaledBitsAndRawWhenAsked) {
    LogBuilder b;
    // The header's column count must match the number of addresses added, here six; the indexes
    // used below follow the order of these calls.
    b.header(6).address("N7:3").address("B3:0/3").address("T4:2.DN").address("F8:0");
    b.address("C5:0.OV").address("T4:2.ACC/3");
    const Log log = open(b);
    const TagFile tags = parse_tags("address,name,unit,scale,offset,decimals\n"
                                    "N7:3,Oven,\xC2\xB0"
                                    "C,0.1,0,1\n"
                                    "F8:0,Flow,l/s,2,1,\n"
                                    "N9:9,Gone,,1,0\n",
                                    "t.csv");
    const ColumnViews v = column_views(log, &tags, {});
    ASSERT_EQ(v.columns.size(), 6u);
    ASSERT_EQ(v.warnings.size(), 1u);
    EXPECT_EQ(v.warnings[0].where, "t.csv:4");
    EXPECT_EQ(v.warnings[0].what,
              "N9:9 is not a column of " + log.path().string() + "; the tag is not used");

    const ColumnView& oven = v.columns[0];
    EXPECT_EQ(oven.heading(), "Oven [\xC2\xB0"
                              "C]");
    EXPECT_TRUE(oven.tagged);
    EXPECT_EQ(oven.kind, ValueKind::word_signed); // an integer word
    // 2315 x 0.1 + 0 is 231.5.
    EXPECT_DOUBLE_EQ(oven.value(2315), 231.5);
    EXPECT_EQ(oven.decimals, 1);

    // Each kind of bit address: the bit it names, from the whole word.
    struct Bit {
        std::size_t column;
        int bit;
    };
    // DN is bit 13 and OV bit 12 of the word that value() is given; an address ending in /3 names
    // bit 3.
    for (const Bit& c : {Bit{1, 3}, Bit{2, 13}, Bit{4, 12}, Bit{5, 3}}) {
        const ColumnView& col = v.columns[c.column];
        EXPECT_EQ(col.kind, ValueKind::bit) << col.address;
        EXPECT_EQ(col.bit, c.bit) << col.address;
        EXPECT_EQ(col.heading(), col.address);
        // The two words are opposites: for bit 3 they are 0x0008 and 0xFFF7. Picking a wrong bit,
        // or testing the word for non-zero, would fail here.
        EXPECT_EQ(col.value(1u << c.bit), 1.0) << col.address;
        EXPECT_EQ(col.value(0xFFFFu & ~(1u << c.bit)), 0.0) << col.address;
    }

    const ColumnView& flow = v.columns[3];
    EXPECT_EQ(flow.kind, ValueKind::floating);
    // A float column takes the stored 32 bits, hence the bit_cast; 1.5 x 2 + 1 is 4.
    EXPECT_DOUBLE_EQ(flow.value(std::bit_cast<std::uint32_t>(1.5f)), 4.0);

    // --raw: the stored words under the address texts, tags not applied.
    const ColumnViews raw = column_views(log, &tags, {.raw = true});
    // N9:9 is still in the tags, but since raw views do not apply them it brings no warning.
    EXPECT_TRUE(raw.warnings.empty());
    EXPECT_EQ(raw.columns[0].heading(), "N7:3");
    EXPECT_DOUBLE_EQ(raw.columns[0].value(2315), 2315.0);
    EXPECT_EQ(raw.columns[2].kind, ValueKind::word_unsigned);
    // The DN column is now the whole word: bit 13 alone is 0x2000, or 8192, where the view above
    // gave 1.
    EXPECT_DOUBLE_EQ(raw.columns[2].value(0x2000), 8192.0);
    // Raw drops the scale and offset but still decodes the bits as a float.
    EXPECT_DOUBLE_EQ(raw.columns[3].value(std::bit_cast<std::uint32_t>(1.5f)), 1.5);
}

TEST_F(ViewTest, TagTypesGoBeforeSignsAndUnknownAddressesAreWarned) {
    LogBuilder b;
    b.header(4).address("N7:0").address("B3:0/3").address("N7:1").address("XYZ");
    const Log log = open(b);
    const TagFile tags = parse_tags("address,name,unit,scale,offset,type\n"
                                    "N7:0,Level,,1,0,signed\n"
                                    "B3:0/3,Word,,1,0,unsigned\n",
                                    "t.csv");
    const ColumnViews v = column_views(log, &tags, {.signs = WordSigns::all_signed});
    EXPECT_DOUBLE_EQ(v.columns[0].value(0xFFFF), -1.0);
    EXPECT_EQ(v.columns[1].kind, ValueKind::word_unsigned); // the whole word of a bit address
    EXPECT_DOUBLE_EQ(v.columns[1].value(0xFFFF), 65535.0);
    EXPECT_DOUBLE_EQ(v.columns[2].value(0xFFFF), -1.0); // untagged, --signed
    EXPECT_EQ(v.columns[3].kind, ValueKind::word_signed);
    ASSERT_EQ(v.warnings.size(), 1u);
    EXPECT_EQ(v.warnings[0].where, log.path().string());
    EXPECT_EQ(v.warnings[0].what,
              "column 4: XYZ is not an address the host's notation knows; it is shown as a word");
}

// The signed rule: integer words and timer and counter .PRE/.ACC read signed,
// every other word unsigned; --unsigned, --signed and a tag's type go first.
TEST_F(ViewTest, WordsReadAsThePlcMeansThem) {
    struct Case {
        const char* address;
        bool is_signed;
    };
    // The part after the element decides for timers and counters: T4:0.PRE is signed but T4:0
    // alone is not. N7 names no element, so it does not count as an integer word.
    const Case cases[] = {
        {"N7:0", true},     {"n10:3", true},     {"T4:0.PRE", true},  {"T4:0.ACC", true},
        {"C5:1.PRE", true}, {"C5:1.ACC", true},  {"T4:0", false},     {"C5:1", false},
        {"B3:0", false},    {"S:1", false},      {"S2:3", false},     {"I:3", false},
        {"O:0", false},     {"R6:0.LEN", false}, {"R6:0.POS", false}, {"A9:0", false},
        {"D10:0", false},   {"XYZ", false},      {"N7", false},
    };
    LogBuilder b;
    // One column per case, in table order, so that columns[i] below belongs to cases[i].
    b.header(static_cast<int>(std::size(cases)));
    for (const Case& c : cases) {
        b.address(c.address);
    }
    const Log log = open(b);
    // A null tag pointer means no tag file, which leaves the sign rule and the options to decide.
    const ColumnViews plant = column_views(log, nullptr, {});
    const ColumnViews all_unsigned = column_views(log, nullptr, {.signs = WordSigns::all_unsigned});
    const ColumnViews all_signed = column_views(log, nullptr, {.signs = WordSigns::all_signed});
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].address);
        EXPECT_EQ(word_is_signed(cases[i].address), cases[i].is_signed);
        // 0xFFFF has its top bit set, so the two readings lie far apart: -1 signed, 65535
        // unsigned.
        EXPECT_DOUBLE_EQ(plant.columns[i].value(0xFFFF), cases[i].is_signed ? -1.0 : 65535.0);
        EXPECT_DOUBLE_EQ(all_unsigned.columns[i].value(0xFFFF), 65535.0);
        EXPECT_DOUBLE_EQ(all_signed.columns[i].value(0xFFFF), -1.0);
    }

    // Bits stay bits, floats floats; a tag's type goes before the rule.
    LogBuilder t;
    t.header(4).address("N7:0/3").address("F8:0").address("N7:1").address("B3:1");
    const Log typed = open(t);
    // The types go against the rule both ways: an integer word is made unsigned and a B3 word
    // signed.
    const TagFile tags = parse_tags("address,type\nN7:1,unsigned\nB3:1,signed\n", "t.csv");
    const ColumnViews v = column_views(typed, &tags, {});
    EXPECT_EQ(v.columns[0].kind, ValueKind::bit);
    EXPECT_EQ(v.columns[1].kind, ValueKind::floating);
    EXPECT_EQ(v.columns[2].kind, ValueKind::word_unsigned);
    EXPECT_EQ(v.columns[3].kind, ValueKind::word_signed);
}

// One rounding rule: the decimal value, half away from zero, also where the
// binary double of a tie lies a hair below it.
TEST(Rounding, HalfAwayFromZeroOnTheDecimalValue) {
    struct Case {
        double value;
        int decimals;
        double rounded;
    };
    const Case cases[] = {
        {2.5, 0, 3},
        {-2.5, 0, -3},
        {0.5, 0, 1},
        {1.5, 0, 2},
        {43 * 0.05, 1, 2.2}, // 2.1499999999999999 as a double
        {2.15, 1, 2.2},
        {-2.15, 1, -2.2},
        {2.25, 1, 2.3},
        {1.005, 2, 1.01},
        {8.345, 2, 8.35},
        {1.0000005, 6, 1.000001},
        {2.149, 1, 2.1},
        {2.1449999, 2, 2.14},
        {4.081634, 0, 4},
        {4.5 - 1e-9, 0, 4},
        {123456.785, 2, 123456.79},
        {-0.4, 0, 0},
        {7, 3, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " to " << c.decimals);
        EXPECT_EQ(round_decimals(c.value, c.decimals, 0), c.rounded);
    }
    EXPECT_FALSE(std::signbit(round_decimals(-0.4, 0, 0))); // no -0
    EXPECT_TRUE(std::isnan(round_decimals(std::nan(""), 1, 0)));
    EXPECT_EQ(round_decimals(1e20, 2, 0), 1e20);
    EXPECT_EQ(round_decimals(2.5, -1, 0), 2.5); // no decimals: as it is

    // An offset that cancels most of the value: 883 x 0.05 - 50 is -5.85,
    // as a double -5.8499999999999943.
    EXPECT_EQ(round_decimals(883 * 0.05 - 50, 1, -50), -5.9);
    EXPECT_EQ(round_decimals(921 * 0.05 - 50, 1, -50), -4.0);

    // Past 2^48 units the window would reach a quarter unit: such a value is
    // left as it is (60000 x 10^6 to 4 places is no tie).
    EXPECT_EQ(round_decimals(6e10, 4, 0), 6e10);
    EXPECT_EQ(round_decimals(6e8, 6, 0), 6e8);

    // A float's decimal value is the one it shows: 0.35 logged as a float is
    // 0.34999999, and rounds as 0.35 does; a double below 0.35 does not.
    EXPECT_EQ(round_decimals(float_value(0.35f), 1, 0), 0.4);
    EXPECT_EQ(round_decimals(static_cast<double>(0.35f), 1, 0), 0.3);
    EXPECT_EQ(round_decimals(float_value(3.4999995f), 0, 0), 3);
    EXPECT_EQ(round_decimals(float_value(-2.45f), 1, 0), -2.5);
}

// Floats with decimals far above 2^23 units keep their digits: the value
// that rounds is the float's decimal number, not that plus a window.
TEST(Rounding, FloatsAboveTwoToTheTwentyThreeUnitsKeepTheirDigits) {
    struct Case {
        float value;
        int decimals;
        double rounded;
    };
    const Case cases[] = {
        {1000000.0f, 1, 1000000.0}, {10000.0f, 3, 10000.0},        {123456.5f, 2, 123456.5},
        {838860.8f, 1, 838860.8},   {16777216.0f, 0, 16777216.0}, {1e10f, 0, 1e10},
        {0.35f, 1, 0.4},            {-0.04f, 1, 0.0},             {3.4028235e38f, 2, 3.4028235e38},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " to " << c.decimals);
        EXPECT_EQ(round_decimals(float_value(c.value), c.decimals, 0), c.rounded);
    }
}

// A float's value is the double of its shortest text, and casts back to the
// same float; the rule rounds it exactly as its decimal number, half away
// from zero, at 0 to 6 places (checked against digit arithmetic on the
// shortest text, over every power of two, the floats beside ties and random
// bit patterns).
TEST(Rounding, AFloatRoundsAsItsShortestDecimalNumberExactly) {
    const std::vector<float> floats = hard_floats(150000);
    int wrong = 0;
    for (const float f : floats) {
        const double v = float_value(f);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(v)),
                  std::bit_cast<std::uint32_t>(f))
            << f;
        char shortest[32];
        const char* const end = std::to_chars(shortest, shortest + sizeof shortest, f).ptr;
        ASSERT_EQ(v, std::strtod(std::string(shortest, static_cast<std::size_t>(end - shortest)).c_str(), nullptr)) << f;
        for (int d = 0; d <= 6; ++d) {
            const std::string want = exact_rounded_text(f, d);
            const double got = round_decimals(v, d, 0);
            if (got != std::strtod(want.c_str(), nullptr) || (got == 0 && std::signbit(got))) {
                if (++wrong <= 10) {
                    ADD_FAILURE() << std::string(shortest, static_cast<std::size_t>(end - shortest)) << " to " << d << ": " << got
                                  << ", not " << want;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << floats.size() << " floats";
    EXPECT_TRUE(std::signbit(float_value(-0.0f)));
    // The one float whose text's double casts to its neighbour.
    for (const float f : {bits_float(0x15AE43FDu), bits_float(0x95AE43FDu)}) {
        EXPECT_EQ(static_cast<float>(float_value(f)), f);
        EXPECT_EQ(round_decimals(float_value(f), 6, 0), 0);
    }
    EXPECT_TRUE(std::isinf(float_value(-INFINITY)));
}

// Every float bit pattern, as above: a few minutes on all cores, so only when
// SNAPLOG_EVERY_FLOAT is set.
TEST(Rounding, EveryFloatWhenAskedFor) {
    if (std::getenv("SNAPLOG_EVERY_FLOAT") == nullptr) {
        GTEST_SKIP() << "set SNAPLOG_EVERY_FLOAT=1 to check every float";
    }
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<std::uint64_t> wrong{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (std::uint64_t b = t; b <= 0xFFFFFFFFu; b += threads) {
                const float f = bits_float(static_cast<std::uint32_t>(b));
                if (!std::isfinite(f)) {
                    continue;
                }
                const double v = float_value(f);
                bool ok = static_cast<float>(v) == f || (f == 0 && v == 0);
                for (int d = 0; ok && d <= 6; ++d) {
                    ok = round_decimals(v, d, 0) ==
                         std::strtod(exact_rounded_text(f, d).c_str(), nullptr);
                }
                if (!ok && ++wrong <= 10) {
                    std::fprintf(stderr, "wrong: %08x\n", static_cast<unsigned>(b));
                }
            }
        });
    }
    for (std::thread& t : pool) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0u);
}

// The tag files that ship beside an example list (the demo's, the zip's)
// name exactly that list's columns: a list edited without its tag file would
// leave columns unnamed and tags that match nothing.
TEST(TagFile, TheShippedTagFilesNameTheirListsColumns) {
    const std::string root = SNAPREC_SOURCE_DIR;
    for (const std::string& folder : {root + "/examples", root + "/tools/package"}) {
        SCOPED_TRACE(folder);
        std::ifstream list(folder + "/SNAPREC.LST");
        ASSERT_TRUE(list) << "no SNAPREC.LST";
        std::set<std::string> columns;
        // Every blank-separated word of the list counts as a column, and a repeated one counts
        // once.
        for (std::string word; list >> word;) {
            // Parsed tag addresses are upper case (n7:3 becomes N7:3), so the list's words are
            // brought to the same form. The unsigned char parameter keeps toupper defined for
            // bytes above 127.
            std::transform(word.begin(), word.end(), word.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            columns.insert(word);
        }
        const TagFile file = read_tag_file(folder + "/SNAPREC.tags.csv");
        std::set<std::string> tagged;
        for (const Tag& tag : file.tags) {
            EXPECT_TRUE(columns.count(tag.address)) << tag.address << " is no column of the list";
            // The parser accepts a tag without a name, so the shipped files need this check of
            // their own.
            EXPECT_FALSE(tag.name.empty()) << tag.address << " has no name";
            tagged.insert(tag.address);
        }
        // The loop caught tags that match no column; this also catches columns that have no tag.
        EXPECT_EQ(tagged, columns);
    }
}

} // namespace
} // namespace snaplog::test
