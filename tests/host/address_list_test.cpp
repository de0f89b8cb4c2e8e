// Reading an address list as the module reads it, and checking its words.
#include "test_support.h"
#include "tlmhost/address_list.h"

#include <gtest/gtest.h>

namespace {

using tlmhost::ListWord;

struct Piece {
    const char* text;
    std::vector<std::string> words;
};

class SplitPiece : public ::testing::TestWithParam<Piece> {};

TEST_P(SplitPiece, IntoFoldedWords) {
    std::vector<ListWord> out;
    tlmhost::split_list_piece(GetParam().text, 4, out);
    std::vector<std::string> texts;
    for (const ListWord& w : out) {
        EXPECT_EQ(w.line, 4u);
        texts.push_back(w.text);
    }
    EXPECT_EQ(texts, GetParam().words);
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
                      Piece{"# comment N7:0", {"#", "COMMENT", "N7:0"}}));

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

TEST(AddressList, EmptyAndMissingFiles) {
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

TEST(AddressList, CheckWord) {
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
