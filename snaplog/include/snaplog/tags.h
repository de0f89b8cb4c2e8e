// Tag files: a name, a unit and a scale for the columns of a log.
//
// A tag file is a CSV that a spreadsheet can edit, UTF-8 (a byte-order mark is
// skipped; a file that is not UTF-8 is read as Latin-1). Its first row names
// the columns, in any order and letters of any case; only address is needed,
// a column left out is empty in every row:
//
//   address[,name][,unit][,scale][,offset][,decimals][,type]
//
// and every further row is one tag:
//
//   address   an address text of the log (N7:3, B3:0/3, F8:0), any case
//   name      the column's name in exports; empty: the address. A name the
//             host's notation reads as another address (N7:7 for N7:6) is
//             refused: it would stand for that column in headings and keys
//   unit      the unit shown after the name ("name [unit]"); may be empty
//   scale     the engineering value is value x scale + offset; empty: 1
//   offset    empty: 0
//   decimals  places after the decimal mark, 0 to 15; empty: as many as the
//             value needs
//   type      unsigned, signed (without a type a word reads by the signed
//             rule, word_is_signed() in column_view.h), float (the default,
//             and the only type, for F addresses) or bit (the default for
//             addresses that name a bit; unsigned or signed there give the
//             whole word)
//
// Fields follow RFC 4180 (quotes around a field that holds the separator, a
// quote doubled inside). The separator is ',' or, when the first row holds
// ';' and no ',' (as a spreadsheet saves in a locale whose decimal mark is a
// comma), ';', and then numbers may also use ',' as their decimal mark. Blank
// rows, and empty cells after the header's last column, are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace snaplog {

// How a column's stored word is read before it is scaled.
enum class ValueKind : std::uint8_t { word_unsigned, word_signed, floating, bit };

// "unsigned", "signed", "float" or "bit": the word a tag file uses.
std::string_view kind_word(ValueKind kind) noexcept;
// "word", "float" or "bit": the kind as the trend page draws it and the
// sqlite columns table stores it (a word of either sign is a word).
std::string_view kind_family(ValueKind kind) noexcept;

// The biggest tag file read: far more than any log's tags take.
inline constexpr std::size_t max_tag_file_size = 4 * 1024 * 1024;
// The most places a tag's decimals may ask for.
inline constexpr int max_decimals = 15;

struct Tag {
    std::string address; // upper case, as the log holds it
    std::string name;    // UTF-8; empty: the address
    std::string unit;    // UTF-8; may be empty
    double scale = 1.0;
    double offset = 0.0;
    int decimals = -1;             // -1: as many places as the value needs
    std::optional<ValueKind> type; // nullopt: told from the address
    std::size_t line = 0;          // the row's line in the file (1 is the header)
};

struct TagFile {
    std::string name; // the file's name in messages
    std::vector<Tag> tags;
};

// A tag file that cannot be read or is not sound. what() is one line,
// "FILE:LINE: what is wrong" (or "FILE: ..." for the file as a whole).
class TagError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads tags from the text of a tag file; `name` names it in messages.
// Throws TagError at the first fault: a column name the format does not know,
// no address column, a column named twice, a row with more fields than the
// header names, a quote left open, an empty address, a number that is not
// one (scale, offset, decimals), an unknown type or one the address cannot
// hold, an address or a name (letters of any case) given twice, a name that is
// another address.
TagFile parse_tags(std::string_view text, std::string_view name);

// Reads the tag file at `path`. Throws TagError as parse_tags does, and when
// the file cannot be read or is over max_tag_file_size.
TagFile read_tag_file(const std::filesystem::path& path);

// The tag file a log uses when none is named: beside the log, the log's name
// with ".tags.csv" in place of its extension (SNAPREC.BIN: SNAPREC.tags.csv).
std::filesystem::path default_tag_path(const std::filesystem::path& log);

} // namespace snaplog
