// Reading an address list as the module reads it, and checking its words.
#include "test_support.h"
#include "tlmhost/address_list.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using tlmhost::ListHazard;
using tlmhost::ListWord;
using Kind = tlmhost::ListHazard::Kind;

std::vector<std::string> word_texts(const tlmhost::ListContents& list) {
    std::vector<std::string> texts;
    for (const ListWord& w : list.words) {
        texts.push_back(w.text);
    }
    return texts;
}

struct Piece {
    const char* text;
    std::vector<std::string> words;
};

class SplitPiece : public ::testing::TestWithParam<Piece> {};

TEST_P(SplitPiece, IntoFoldedWords) {
    const tlmhost::ListContents list = tlmhost::analyse_address_list(GetParam().text);
    EXPECT_EQ(word_texts(list), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitPiece,
    ::testing::Values(Piece{"", {}}, Piece{" \t\r\n", {}},
                      Piece{"  n7:0\tF8:1\r\n", {"N7:0", "F8:1"}},
                      Piece{"\v\f t4:2.acc", {"T4:2.ACC"}},
                      Piece{"N7:0,N7:1; x", {"N7:0,N7:1;", "X"}},      // punctuation joins
                      Piece{"N7:0\x01N7:1", {"N7:0"}},                 // a control byte stops
                      Piece{"N7:0 \x7F N7:1", {"N7:0"}},               // so does 127
                      Piece{"N7:0 b3:\xC3\xA9 N7:1", {"N7:0", "B3:"}}, // and bytes from 128
                      Piece{"N7:0\x01N7:1\nN7:2", {"N7:0", "N7:2"}},   // up to the line's end
                      Piece{"# comment N7:0", {"#", "COMMENT", "N7:0"}}));

// What the module drops without a word, each at its line and column.
struct HazardCase {
    const char* name;
    std::string text;
    std::vector<std::string> words; // as the module reads them
    // kind, line, column, text (the bytes or the word as written)
    std::vector<std::tuple<Kind, unsigned, unsigned, std::string>> hazards;
};

class ListHazards : public ::testing::TestWithParam<HazardCase> {};

TEST_P(ListHazards, AreFoundWhereTheyAre) {
    const HazardCase& c = GetParam();
    const tlmhost::ListContents list = tlmhost::analyse_address_list(c.text);
    EXPECT_EQ(word_texts(list), c.words);
    std::vector<std::tuple<Kind, unsigned, unsigned, std::string>> found;
    for (const ListHazard& h : list.hazards) {
        found.emplace_back(h.kind, h.line, h.column, h.text);
    }
    EXPECT_EQ(found, c.hazards);
}

const std::string k76(76, ' ');

INSTANTIATE_TEST_SUITE_P(
    Cases, ListHazards,
    ::testing::Values(
        HazardCase{"Clean", "N7:0 N7:1\r\n\tF8:0\n", {"N7:0", "N7:1", "F8:0"}, {}},
        HazardCase{"ByteOrderMark",
                   "\xEF\xBB\xBFN7:0 N7:1\nF8:0\n",
                   {"F8:0"},
                   {{Kind::ByteOrderMark, 1, 1, "\xEF\xBB\xBF"},
                    {Kind::UnseenWord, 1, 2, "N7:0"},
                    {Kind::UnseenWord, 1, 7, "N7:1"}}},
        // é is one character: N7:1 is in column 8.
        HazardCase{"Utf8Letter",
                   "F8:0\nN7:0 \xC3\xA9 N7:1\n",
                   {"F8:0", "N7:0"},
                   {{Kind::IgnoredBytes, 2, 6, "\xC3\xA9"}, {Kind::UnseenWord, 2, 8, "N7:1"}}},
        HazardCase{"Latin1Byte",
                   "N7:0 n7:1\xE9N7:2 x\n",
                   {"N7:0", "N7:1"},
                   {{Kind::IgnoredBytes, 1, 10, "\xE9"},
                    {Kind::UnseenWord, 1, 11, "N7:2"},
                    {Kind::UnseenWord, 1, 16, "x"}}},
        HazardCase{"ControlByteAtTheEnd", "N7:0\x1A", {"N7:0"}, {{Kind::IgnoredBytes, 1, 5, "\x1A"}}},
        HazardCase{"NulByte",
                   std::string("N7:0 \0 N7:1\n", 12),
                   {"N7:0"},
                   {{Kind::IgnoredBytes, 1, 6, std::string(1, '\0')},
                    {Kind::UnseenWord, 1, 8, "N7:1"}}},
        // 76 blanks put "N7:114" across columns 77 to 82: the first read
        // ends after column 79.
        HazardCase{"CutWord",
                   k76 + "n7:114 N7:5\n",
                   {"N7:", "114", "N7:5"},
                   {{Kind::CutWord, 1, 77, "n7:114"}}},
        // A word that ends at column 79 is whole; so is one after a line feed.
        HazardCase{"WordEndingOnTheSeam", std::string(75, ' ') + "N7:1 N7:5\n", {"N7:1", "N7:5"}, {}},
        HazardCase{"LineOf79", std::string(75, ' ') + "N7:1\nN7:5\n", {"N7:1", "N7:5"}, {}},
        // A stop byte ignores only the rest of its read: the next read of the
        // same line is seen again.
        HazardCase{"StopByteInALongLine",
                   "N7:0 \x7F" + std::string(73, ' ') + "N7:1 N7:2\n",
                   {"N7:0", "N7:1", "N7:2"},
                   {{Kind::IgnoredBytes, 1, 6, "\x7F"}}},
        // A cut word whose first part follows a stop byte: that part is
        // never read, the second part is.
        HazardCase{"CutAfterAStopByte",
                   "\x01" + std::string(77, ' ') + "N7:1\n",
                   {"7:1"},
                   {{Kind::IgnoredBytes, 1, 1, "\x01"},
                    {Kind::UnseenWord, 1, 79, "N"},
                    {Kind::CutWord, 1, 79, "N7:1"}}}),
    [](const ::testing::TestParamInfo<HazardCase>& p) { return std::string(p.param.name); });

TEST(AddressList, HazardsAreDescribedForTheUser) {
    const auto list =
        tlmhost::analyse_address_list("\xEF\xBB\xBF\n" + k76 + "N7:114\nN7:0 \xC3\xA9 N7:1\n");
    ASSERT_EQ(list.hazards.size(), 4u);
    EXPECT_EQ(tlmhost::describe_hazard(list.hazards[0]),
              "a UTF-8 byte-order mark (bytes EF BB BF) starts the file: the module ignores the "
              "rest of the line from here; save the list as plain text without a byte-order mark");
    EXPECT_EQ(tlmhost::describe_hazard(list.hazards[1]),
              "\"N7:114\" is cut by the module's 79-character read into \"N7:\" and \"114\": keep "
              "each line to 79 characters");
    EXPECT_EQ(tlmhost::describe_hazard(list.hazards[2]),
              "\"\xC3\xA9\" (bytes C3 A9) is not ASCII: the module ignores the rest of the line "
              "from here");
    EXPECT_EQ(tlmhost::describe_hazard(list.hazards[3]),
              "\"N7:1\" is never read: it follows a byte the module ignores");
    // Within a long line the ignored part ends with the read.
    const auto long_line = tlmhost::analyse_address_list("\x01" + std::string(100, 'x'));
    ASSERT_FALSE(long_line.hazards.empty());
    EXPECT_EQ(tlmhost::describe_hazard(long_line.hazards[0]),
              "byte 01 is a control byte: the module ignores the line from here to column 79 (the "
              "end of its 79-character read)");
}

TEST(AddressList, ReadsPiecesOfTheModulesLength) {
    tlmhost_test::TempDir dir;
    const std::string path = dir.file("SNAPREC.LST");
    // Line 1: 78 blanks then "N7:12" across the seam of the 79-character read.
    tlmhost_test::write_file(path, std::string(77, ' ') + "N7:12\n\nF8:1\tb3:4/2\r\n\t\n");
    tlmhost::ListContents list;
    std::string error;
    ASSERT_TRUE(tlmhost::read_address_list(path, list, error)) << error;
    ASSERT_EQ(list.words.size(), 4u);
    EXPECT_EQ(list.words[0].text, "N7");
    EXPECT_EQ(list.words[1].text, ":12");
    EXPECT_EQ(list.words[0].line, 1u);
    EXPECT_EQ(list.words[1].line, 1u);
    EXPECT_EQ(list.words[2].text, "F8:1");
    EXPECT_EQ(list.words[2].line, 3u);
    EXPECT_EQ(list.words[3].text, "B3:4/2");
    EXPECT_EQ(list.reads, 5u);
}

TEST(AddressList, AnEmptyFileListsNothingAndAMissingOneIsNamed) {
    tlmhost_test::TempDir dir;
    tlmhost::ListContents list;
    std::string error;
    tlmhost_test::write_file(dir.file("empty.lst"), "");
    ASSERT_TRUE(tlmhost::read_address_list(dir.file("empty.lst"), list, error));
    EXPECT_EQ(list.reads, 0u);
    tlmhost_test::write_file(dir.file("blank.lst"), "\n  \n");
    ASSERT_TRUE(tlmhost::read_address_list(dir.file("blank.lst"), list, error));
    EXPECT_EQ(list.reads, 2u);
    EXPECT_TRUE(list.words.empty());
    EXPECT_FALSE(tlmhost::read_address_list(dir.file("none.lst"), list, error));
    EXPECT_NE(error.find("none.lst"), std::string::npos);
}

TEST(AddressList, CheckWordTakesTableAddressesThatALogColumnCanHold) {
    tlmhost::DataTable table;
    table.configure("R10:1000");
    const auto ok = tlmhost::check_list_word(table, {1, "R6:1.POS"});
    EXPECT_TRUE(ok.accepted) << ok.reason;
    EXPECT_EQ(tlmhost_test::fields(ok.addr),
              (tlmhost_test::AddrFields{0, SFT_CONTROL, 6, 1, 2, -1}));
    // Thirteen characters: a valid address that no log column can hold.
    const auto long_text = tlmhost::check_list_word(table, {1, "R10:999.LEN/3"});
    EXPECT_FALSE(long_text.accepted);
    EXPECT_NE(long_text.reason.find("longer than 12"), std::string::npos) << long_text.reason;
    const auto twelve = tlmhost::check_list_word(table, {1, "R10:999.LEN"});
    EXPECT_TRUE(twelve.accepted) << twelve.reason;
    const auto bad = tlmhost::check_list_word(table, {1, "N7:300"});
    EXPECT_FALSE(bad.accepted);
    EXPECT_NE(bad.reason.find("out of range"), std::string::npos) << bad.reason;
}

} // namespace
