// Reading an address list file the way the module reads it: pieces of at
// most 79 characters per read (a line-read with the count 80, as the module
// asks for; a piece ends after a line feed), each piece cut into words by
// white space (bytes 9 to 13 and 32), a word being a run of bytes 33 to 126
// folded to upper case; any other byte (a stop byte: 0 to 8, 14 to 31, 127,
// 128 to 255) ends the piece, and the module never looks at the rest of it.
// Besides the words the module reads, the reading finds what the module
// drops without a word: the stop bytes, the words after them that it never
// sees, and the words that a read boundary cuts in two. Then each word is
// checked against a data table the way the module checks it.
#pragma once

#include "tlmhost/data_table.h"

#include <string>
#include <string_view>
#include <vector>

namespace tlmhost {

// The line-read count the module uses, and the longest address text a log
// column holds.
inline constexpr int kListReadCount = 80;
inline constexpr size_t kListPieceLength = kListReadCount - 1;
inline constexpr size_t kMaxAddressText = 12;

struct ListWord {
    unsigned line = 0;   // 1-based line of the file
    std::string text;    // upper case
    unsigned column = 0; // 1-based column (characters) of its first byte; 0 if not known
};

// Something in the file that makes the module log other columns than the
// file shows, without any message from the module.
struct ListHazard {
    enum class Kind {
        ByteOrderMark, // EF BB BF at the start of the file: a stop byte sequence
        IgnoredBytes,  // a stop byte (or a UTF-8 character made of them)
        UnseenWord,    // a run of word characters after a stop byte in the same piece
        CutWord,       // a word across the boundary of two reads of one line
    };
    Kind kind = Kind::IgnoredBytes;
    unsigned line = 0;   // 1-based
    unsigned column = 0; // 1-based, in characters (a UTF-8 character counts once)
    std::string text;    // the bytes (IgnoredBytes, ByteOrderMark) or the word as written
    std::string first;   // CutWord: the first part, as the module reads it
    std::string second;  // CutWord: the part that the next read starts with
    bool rest_of_line = true; // IgnoredBytes: the ignored rest runs to the end of the line
    unsigned ignored_to = 0;  // IgnoredBytes, !rest_of_line: the last column ignored
};

struct ListContents {
    unsigned reads = 0; // pieces read (0 for an empty file)
    // The file is UTF-16 (Notepad's "Unicode"): it starts with the byte
    // order mark FF FE or FE FF, or with an ASCII character and a NUL byte in
    // either order. The module stops at the first NUL or mark byte of each
    // line and reads no address.
    bool utf16 = false;
    // The words as an editor shows them: runs of bytes other than white
    // space and NUL (a UTF-16 file read as its characters, its mark left out).
    size_t written_words = 0;
    std::vector<ListWord> words;
    std::vector<ListHazard> hazards; // in the order of the file
};

// Cuts the text of a list file into the pieces, words and hazards the module
// meets (`text` as the host's read in text mode gives it). Never fails.
ListContents analyse_address_list(std::string_view text);

// Reads a list file (`path` UTF-8 text) as the host opens it (mode "r") and
// analyses it. False, with `error` set ("<path>: cannot open", "<path>: is a
// directory, not a list file"), when it cannot be read.
bool read_address_list(const std::string& path, ListContents& out, std::string& error);

// The one line for a UTF-16 list, with how to save it as the module reads it.
std::string utf16_list_text();

// One line telling what a hazard does, e.g. "the bytes C3 A9 ("é") are not
// ASCII: the module ignores the rest of the line from here".
std::string describe_hazard(const ListHazard& hazard);

struct CheckedWord {
    ListWord word;
    bool accepted = false;
    BINADDR addr{};
    std::string reason; // why it is refused
};

// Checks one word: refused when it is longer than kMaxAddressText (the
// module refuses it as an invalid address) or when the table refuses it.
CheckedWord check_list_word(const DataTable& table, const ListWord& word);

} // namespace tlmhost
