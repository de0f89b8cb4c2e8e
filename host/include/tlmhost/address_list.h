// Reading an address list file the way the module reads it: pieces of at
// most 79 characters per read (a line-read with the count 80, as the module
// asks for), each piece cut into words by white space (bytes 9 to 13 and
// 32), a word being a run of bytes 33 to 126 folded to upper case; any other
// byte (a stop byte) ends the piece. Then each word is checked against a
// data table the way the module checks it.
#pragma once

#include "tlmhost/data_table.h"

#include <string>
#include <vector>

namespace tlmhost {

// The line-read count the module uses, and the longest address text a log
// column holds.
inline constexpr int kListReadCount = 80;
inline constexpr size_t kMaxAddressText = 12;

struct ListWord {
    unsigned line = 0; // 1-based line of the file
    std::string text;  // upper case
};

struct ListContents {
    unsigned reads = 0; // pieces read (0 for an empty file)
    std::vector<ListWord> words;
};

// Splits one piece (NUL-terminated text) into its words, appending them.
void split_list_piece(const char* piece, unsigned line, std::vector<ListWord>& out);

// Reads a list file. False (with `error` set) when it cannot be opened.
bool read_address_list(const std::string& path, ListContents& out, std::string& error);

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
