// Reading and checking an address list file as the module reads it, and
// finding what the module drops from it without a word.
#include "tlmhost/address_list.h"

#include "file_text.h"
#include "tlmhost/address_notation.h"
#include "utf8_names/paths.h"

#include <cstdio>
#include <filesystem>

namespace tlmhost {

namespace {

bool is_white(unsigned char c) {
    return (c >= 9 && c <= 13) || c == ' ';
}

bool is_word_char(unsigned char c) {
    return c >= 33 && c <= 126;
}

unsigned char byte_at(std::string_view text, size_t i) {
    return static_cast<unsigned char>(text[i]);
}

// One past the run of word characters that starts at `p`, `limit` at most.
size_t word_end(std::string_view text, size_t p, size_t limit) {
    while (p < limit && is_word_char(byte_at(text, p))) {
        ++p;
    }
    return p;
}

// The number of bytes of the character at `i`: the length of a well-formed
// UTF-8 sequence starting there, else 1.
size_t char_length(std::string_view text, size_t i) {
    const unsigned char c = byte_at(text, i);
    size_t n = 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
    }
    if (n == 1 || i + n > text.size()) {
        return 1;
    }
    for (size_t k = 1; k < n; ++k) {
        const unsigned char t = byte_at(text, i + k);
        if (t < 0x80 || t > 0xBF) {
            return 1;
        }
    }
    return n;
}

// Columns of one line, counted in characters from its start; queries that go
// forward cost only the distance walked.
class ColumnCounter {
public:
    explicit ColumnCounter(std::string_view text) : text_(text) {}

    void start_line(size_t offset) {
        line_start_ = offset;
        at_ = offset;
        column_ = 1;
    }

    // The 1-based column of the character holding byte `offset`.
    unsigned column(size_t offset) {
        if (offset < at_) {
            at_ = line_start_;
            column_ = 1;
        }
        while (at_ < offset) {
            const size_t n = char_length(text_, at_);
            if (at_ + n > offset) {
                break; // `offset` is inside this character
            }
            at_ += n;
            ++column_;
        }
        return column_;
    }

private:
    std::string_view text_;
    size_t line_start_ = 0;
    size_t at_ = 0;
    unsigned column_ = 1;
};

struct Piece {
    size_t begin;
    size_t end;        // one past its last byte
    bool ends_line;    // it ends with a line feed, or at the end of the file
    unsigned line;
};

// The module's handling of one piece: words up to the first stop byte; the
// stop byte and the word characters after it reported.
void scan_piece(std::string_view text, const Piece& piece, ColumnCounter& columns,
                ListContents& out) {
    size_t p = piece.begin;
    for (;;) {
        while (p < piece.end && is_white(byte_at(text, p))) {
            ++p;
        }
        if (p == piece.end) {
            return;
        }
        if (is_word_char(byte_at(text, p))) {
            const size_t start = p;
            p = word_end(text, p, piece.end);
            out.words.push_back(
                {piece.line, fold_upper(text.substr(start, p - start)), columns.column(start)});
            continue;
        }
        break;
    }

    // A stop byte: the module takes it as the end of the piece.
    ListHazard stop;
    stop.line = piece.line;
    stop.column = columns.column(p);
    if (p == 0 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        stop.kind = ListHazard::Kind::ByteOrderMark;
        stop.text = text.substr(0, 3);
    } else {
        stop.text = text.substr(p, std::min(char_length(text, p), piece.end - p));
    }
    stop.rest_of_line = piece.ends_line;
    if (!piece.ends_line) {
        stop.ignored_to = columns.column(piece.end - 1);
    }
    out.hazards.push_back(stop);

    for (++p; p < piece.end;) {
        if (!is_word_char(byte_at(text, p))) {
            ++p;
            continue;
        }
        const size_t start = p;
        p = word_end(text, p, piece.end);
        ListHazard unseen;
        unseen.kind = ListHazard::Kind::UnseenWord;
        unseen.line = piece.line;
        unseen.column = columns.column(start);
        unseen.text = text.substr(start, p - start);
        out.hazards.push_back(unseen);
    }
}

// A word running from the end of a full piece into the next one: the module
// reads it as two words.
void check_seam(std::string_view text, const Piece& piece, ColumnCounter& columns,
                ListContents& out) {
    if (piece.ends_line || !is_word_char(byte_at(text, piece.end - 1)) ||
        !is_word_char(byte_at(text, piece.end))) {
        return;
    }
    size_t start = piece.end - 1;
    while (start > piece.begin && is_word_char(byte_at(text, start - 1))) {
        --start;
    }
    const size_t stop =
        word_end(text, piece.end, std::min(text.size(), piece.end + kListPieceLength));
    ListHazard cut;
    cut.kind = ListHazard::Kind::CutWord;
    cut.line = piece.line;
    cut.column = columns.column(start);
    cut.text = text.substr(start, stop - start);
    cut.first = fold_upper(text.substr(start, piece.end - start));
    cut.second = fold_upper(text.substr(piece.end, stop - piece.end));
    out.hazards.push_back(cut);
}

std::string hex_bytes(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
        out += out.empty() ? "" : " ";
        out += hex;
    }
    return out;
}

bool is_ascii_char(unsigned char c) {
    return c >= 1 && c <= 126;
}

bool is_utf16(std::string_view text) {
    if (text.size() < 2) {
        return false;
    }
    const unsigned char a = byte_at(text, 0);
    const unsigned char b = byte_at(text, 1);
    return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF) ||
           (is_ascii_char(a) && b == 0) || (a == 0 && is_ascii_char(b));
}

// The words an editor shows: runs of bytes that are neither white space nor
// NUL; a UTF-16 text is counted over its characters.
size_t count_written_words(std::string_view text, bool utf16) {
    size_t words = 0;
    bool in_word = false;
    const size_t start = utf16 && (byte_at(text, 0) >= 0xFE) ? 2 : 0;
    for (size_t i = start; i < text.size(); ++i) {
        const unsigned char c = byte_at(text, i);
        if (c == 0) {
            continue; // the other byte of a UTF-16 character
        }
        const bool word = !is_white(c);
        words += word && !in_word ? 1 : 0;
        in_word = word;
    }
    return words;
}

} // namespace

std::string utf16_list_text() {
    return "saved as UTF-16 (Notepad's \"Unicode\"): the module reads no address from it; "
           "save it as ANSI (Notepad: File, Save As, Encoding: ANSI)";
}

ListContents analyse_address_list(std::string_view text) {
    ListContents out;
    out.utf16 = is_utf16(text);
    out.written_words = count_written_words(text, out.utf16);
    ColumnCounter columns(text);
    columns.start_line(0);
    unsigned line = 1;
    size_t pos = 0;
    while (pos < text.size()) {
        // One line-read: at most 79 bytes, up to and with a line feed.
        size_t end = pos;
        bool line_feed = false;
        while (end < text.size() && end - pos < kListPieceLength && !line_feed) {
            line_feed = text[end++] == '\n';
        }
        ++out.reads;
        const Piece piece{pos, end, line_feed || end == text.size(), line};
        scan_piece(text, piece, columns, out);
        check_seam(text, piece, columns, out);
        if (line_feed) {
            ++line;
            columns.start_line(end);
        }
        pos = end;
    }
    return out;
}

bool read_address_list(const std::string& path, ListContents& out, std::string& error) {
    std::error_code ec;
    if (std::filesystem::is_directory(utf8_names::path_from_text(path), ec)) {
        error = path + ": is a directory, not a list file";
        return false;
    }
    std::string text;
    const FileRead read = read_file_text(path, "r", text);
    if (read != FileRead::Done) {
        error = path + (read == FileRead::CannotOpen ? ": cannot open" : ": cannot be read");
        return false;
    }
    out = analyse_address_list(text);
    return true;
}

std::string describe_hazard(const ListHazard& h) {
    using Kind = ListHazard::Kind;
    const std::string rest =
        h.rest_of_line ? "the module ignores the rest of the line from here"
                       : "the module ignores the line from here to column " +
                             std::to_string(h.ignored_to) + " (the end of its 79-character read)";
    switch (h.kind) {
    case Kind::ByteOrderMark:
        return "a UTF-8 byte-order mark (bytes EF BB BF) starts the file: " + rest +
               "; save the list as plain text without a byte-order mark";
    case Kind::IgnoredBytes: {
        const auto c = static_cast<unsigned char>(h.text.empty() ? 0 : h.text[0]);
        std::string what;
        if (h.text.size() > 1) {
            what = "\"" + h.text + "\" (bytes " + hex_bytes(h.text) + ") is not ASCII";
        } else if (c >= 128) {
            what = "byte " + hex_bytes(h.text) + " is not ASCII";
        } else if (c == 0) {
            what = "byte 00 (NUL) is a control byte";
        } else {
            what = "byte " + hex_bytes(h.text) + " is a control byte";
        }
        return what + ": " + rest;
    }
    case Kind::UnseenWord:
        return "\"" + h.text + "\" is never read: it follows a byte the module ignores";
    case Kind::CutWord:
        return "\"" + h.text + "\" is cut by the module's 79-character read into \"" + h.first +
               "\" and \"" + h.second + "\": keep each line to 79 characters";
    }
    return {};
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
