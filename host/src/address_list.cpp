// Reading and checking an address list file as the module reads it.
#include "tlmhost/address_list.h"

#include <cstdio>
#include <cstring>

namespace tlmhost {

namespace {

bool is_white(unsigned char c) {
    return (c >= 9 && c <= 13) || c == ' ';
}

bool is_word_char(unsigned char c) {
    return c >= 33 && c <= 126;
}

} // namespace

void split_list_piece(const char* piece, unsigned line, std::vector<ListWord>& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(piece);
    for (;;) {
        while (is_white(*p)) {
            ++p;
        }
        if (!is_word_char(*p)) {
            return; // the end of the piece, or a stop byte: the rest is ignored
        }
        ListWord word;
        word.line = line;
        while (is_word_char(*p)) {
            const char c = static_cast<char>(*p);
            word.text.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
            ++p;
        }
        out.push_back(std::move(word));
    }
}

bool read_address_list(const std::string& path, ListContents& out, std::string& error) {
    std::FILE* fp = std::fopen(path.c_str(), "r");
    if (fp == nullptr) {
        error = path + ": cannot open";
        return false;
    }
    out = ListContents{};
    char piece[kListReadCount + 1];
    unsigned line = 1;
    while (std::fgets(piece, kListReadCount, fp) != nullptr) {
        ++out.reads;
        split_list_piece(piece, line, out.words);
        // A line longer than one read goes on in the next piece.
        const size_t n = std::strlen(piece);
        if (n > 0 && piece[n - 1] == '\n') {
            ++line;
        }
    }
    std::fclose(fp);
    return true;
}

CheckedWord check_list_word(const DataTable& table, const ListWord& word) {
    CheckedWord checked;
    checked.word = word;
    if (word.text.size() > kMaxAddressText) {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on
        // "literal" + std::string in optimised builds.
        checked.reason = "longer than ";
        checked.reason += std::to_string(kMaxAddressText);
        checked.reason += " characters (a log column holds at most 12)";
        return checked;
    }
    checked.accepted = table.parse(word.text, checked.addr, &checked.reason);
    return checked;
}

} // namespace tlmhost
