// Reading tag files (format in snaplog/tags.h).
#include "snaplog/tags.h"
#include "snaplog/file_names.h"

#include "snaplog/reader.h"

#include "tlmhost/address_notation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <unordered_map>

namespace snaplog {

namespace {

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// The order must match field_names: parse_tags() turns a position in that array straight into a
// Field, and uses the Field as an index again.
enum class Field : std::uint8_t { address, name, unit, scale, offset, decimals, type };
constexpr std::array<std::string_view, 7> field_names = {"address", "name",     "unit", "scale",
                                                         "offset",  "decimals", "type"};

// Cuts CSV text into rows of fields (RFC 4180), keeping each row's line.
class CsvRows {
public:
    CsvRows(std::string_view text, std::string_view name) : text_(text), name_(name) {}

    // The next row's fields, or false at the end of the text. Throws
    // TagError for a quote left open or text after a closing quote.
    bool next(char sep, std::vector<std::string>& fields, std::size_t& line) {
        fields.clear();
        if (pos_ >= text_.size()) {
            return false;
        }
        // Taken before the row is read, since a quoted field may contain line breaks: messages
        // then name the line where the row starts.
        line = line_;
        std::string field;
        bool quoted = false;
        while (true) {
            if (pos_ >= text_.size()) {
                fields.push_back(std::move(field));
                return true;
            }
            const char c = text_[pos_];
            // A quote opens a quoted field only when nothing but blanks stands before it. In 3.5"
            // pipe the quote follows text and is kept as an ordinary character.
            if (c == '"' && trim_blanks(field).empty() && !quoted) {
                quoted = true;
                // Drops the blanks in front of the opening quote, which are not part of the value.
                field.clear();
                ++pos_;
                const std::size_t open_line = line_;
                while (true) {
                    if (pos_ >= text_.size()) {
                        throw TagError(name_ + ":" + std::to_string(open_line) +
                                       ": a quote is not closed");
                    }
                    const char q = text_[pos_++];
                    if (q == '"') {
                        // A doubled quote stands for one quote and the field goes on; a single one
                        // ends it. So "a ""b"" c" yields a "b" c.
                        if (pos_ < text_.size() && text_[pos_] == '"') {
                            field += '"';
                            ++pos_;
                        } else {
                            break;
                        }
                    } else {
                        // A line break inside quotes belongs to the value but still moves the line
                        // count, so later rows report their true line.
                        if (q == '\n') {
                            ++line_;
                        }
                        field += q;
                    }
                }
                while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) {
                    ++pos_;
                }
                if (pos_ < text_.size() && text_[pos_] != sep && text_[pos_] != '\r' &&
                    text_[pos_] != '\n') {
                    throw TagError(name_ + ":" + std::to_string(line_) +
                                   ": text after the closing quote of a field");
                }
                // The character now waiting is a separator, a line end or the end of the text. The
                // outer loop handles it, with quoted still set to keep the field from being
                // trimmed.
                continue;
            }
            ++pos_;
            if (c == sep) {
                // Quotes protect blanks: " kPa " in quotes keeps both, while the same text without
                // quotes is trimmed to kPa. Resetting quoted lets the next field open its own
                // quote.
                fields.push_back(quoted ? std::move(field) : std::string(trim_blanks(field)));
                field.clear();
                quoted = false;
            } else if (c == '\n' || c == '\r') {
                // Takes CR LF as one line end. Handled separately, the LF would produce an extra
                // empty row and count the line twice.
                if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') {
                    ++pos_;
                }
                ++line_;
                fields.push_back(quoted ? std::move(field) : std::string(trim_blanks(field)));
                return true;
            } else if (quoted) {
                if (c != ' ' && c != '\t') {
                    throw TagError(name_ + ":" + std::to_string(line_) +
                                   ": text after the closing quote of a field");
                }
            } else {
                field += c;
            }
        }
    }

private:
    // A view, not a copy: the text handed to the constructor must outlive the reader.
    std::string_view text_;
    std::string name_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

// A row with no fields at all counts as blank too, since all_of is true for an empty range.
bool blank_row(const std::vector<std::string>& fields) {
    return std::all_of(fields.begin(), fields.end(),
                       [](const std::string& f) { return trim_blanks(f).empty(); });
}

// The first row's separator: ';' when it holds ';' and no ',', else ','.
char separator_of(std::string_view text) {
    const std::string_view first = text.substr(0, text.find_first_of("\r\n"));
    return first.find(';') != std::string_view::npos && first.find(',') == std::string_view::npos
               ? ';'
               : ',';
}

// Turns the cells of one row into values and puts the file name and line in front of each
// complaint, as in "x.csv:7: ". The separator also settles how a decimal comma is read.
class RowReader {
public:
    RowReader(std::string_view name, std::size_t line, char sep)
        : where_(std::string(name) + ":" + std::to_string(line) + ": "),
          comma_decimal_(sep == ';') {}

    [[noreturn]] void fail(const std::string& what) const { throw TagError(where_ + what); }

    // A finite number; `empty` when the field is empty.
    double number(std::string_view column, std::string_view text, double empty) const {
        if (text.empty()) {
            return empty;
        }
        std::string t(text);
        if (comma_decimal_) {
            // In a file separated by semicolons, 1,5 means 1.5, and a point is still accepted. A
            // thousands mark is not: 1.234,5 becomes 1.234.5, which the parser doesn't consume to
            // the end, so it is refused.
            std::replace(t.begin(), t.end(), ',', '.');
        }
        std::string_view digits = t;
        // from_chars takes a minus but no plus, so a leading plus is removed by hand. The later
        // test for a minus behind it keeps +-5 from passing as -5.
        const bool plus = digits.size() > 1 && digits.front() == '+';
        if (plus) {
            digits.remove_prefix(1);
        }
        double value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                               std::chars_format::general);
        // The whole text must be consumed, so 12abc fails instead of giving 12. isfinite is needed
        // because from_chars also accepts words such as inf and nan.
        if (ec != std::errc{} || end != digits.data() + digits.size() || !std::isfinite(value) ||
            (plus && digits.front() == '-')) {
            fail(std::string(column) + " \"" + std::string(text) + "\" is not a number");
        }
        return value;
    }

    // An empty field gives -1, which can't be confused with a given value because those run from 0
    // to max_decimals. As in number(), leftover characters are an error, so 2.0 is refused.
    int decimals(std::string_view text) const {
        if (text.empty()) {
            return -1;
        }
        int value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc{} || end != text.data() + text.size() || value < 0 ||
            value > max_decimals) {
            fail("decimals \"" + std::string(text) + "\" is not a whole number from 0 to " +
                 std::to_string(max_decimals));
        }
        return value;
    }

private:
    std::string where_;
    bool comma_decimal_;
};

// The type a tag asks for, checked against what its address holds.
// True when the host's notation reads `text` (upper case) as an address.
bool reads_as_address(const std::string& text) {
    BINADDR a{};
    return tlmhost::parse_address(text, a);
}

// An empty type gives nullopt: the tag asks for no particular kind. Otherwise the word must match
// a kind, and that kind must suit the address as the host's notation reads it.
std::optional<ValueKind> type_of(const RowReader& row, std::string_view text,
                                 const std::string& address) {
    BINADDR a{};
    const bool known = tlmhost::parse_address(address, a);
    // An address that can't be parsed is treated as not a float and as naming no bit, so float and
    // bit are refused for it while unsigned and signed pass.
    const bool is_float = known && a.section == SFT_FLOAT;
    if (text.empty()) {
        return std::nullopt;
    }
    const std::string word = ascii_lower(text);
    std::optional<ValueKind> kind;
    for (const ValueKind k :
         {ValueKind::word_unsigned, ValueKind::word_signed, ValueKind::floating, ValueKind::bit}) {
        if (word == kind_word(k)) {
            kind = k;
        }
    }
    if (!kind) {
        row.fail("type \"" + std::string(text) + "\" is not one of unsigned, signed, float, bit");
    }
    if (is_float && *kind != ValueKind::floating) {
        row.fail(address + " holds a float: its type can only be float");
    }
    if (*kind == ValueKind::floating && !is_float) {
        row.fail("type float needs an F address (F8:0); " + address + " holds a 16-bit word");
    }
    // Only bit is restricted here. An address that names a bit may still ask for unsigned or
    // signed.
    if (*kind == ValueKind::bit && !(known && a.bit >= 0)) {
        row.fail("type bit needs an address that names a bit (B3:0/3, T4:2.DN); " + address +
                 " names a whole word");
    }
    return kind;
}

} // namespace

// These words are also what type_of() compares a lower-cased cell with, so changing one changes
// which tag files are accepted, and an upper-case letter would never match.
std::string_view kind_word(ValueKind kind) noexcept {
    switch (kind) {
    case ValueKind::word_unsigned:
        return "unsigned";
    case ValueKind::word_signed:
        return "signed";
    case ValueKind::floating:
        return "float";
    case ValueKind::bit:
        return "bit";
    }
    return "unsigned";
}

// Signed and unsigned share the family "word", since they are two readings of the same 16 bits.
std::string_view kind_family(ValueKind kind) noexcept {
    switch (kind) {
    case ValueKind::floating:
        return "float";
    case ValueKind::bit:
        return "bit";
    case ValueKind::word_unsigned:
    case ValueKind::word_signed:
        break;
    }
    return "word";
}

// Settles the encoding first, then the separator, then the header row, and only then reads tags.
// The first error throws TagError, so a caller gets either the complete list or nothing.
TagFile parse_tags(std::string_view raw_text, std::string_view name) {
    TagFile file{std::string(name), {}};
    // Notepad's "Unicode": a byte-order mark FF FE or FE FF, or a first
    // character of ASCII with a NUL byte beside it.
    if (raw_text.size() >= 2 &&
        (raw_text.substr(0, 2) == "\xFF\xFE" || raw_text.substr(0, 2) == "\xFE\xFF" ||
         raw_text[0] == '\0' || raw_text[1] == '\0')) {
        throw TagError(file.name + ": saved as UTF-16 (Notepad's \"Unicode\"): save it as UTF-8 "
                                   "(Notepad: File, Save As, Encoding: UTF-8)");
    }
    if (raw_text.substr(0, utf8_bom.size()) == utf8_bom) {
        raw_text.remove_prefix(utf8_bom.size());
    }
    // Must stay alive as long as rows, which only views it.
    const std::string text = utf8_or_latin1(raw_text);
    const char sep = separator_of(text);
    CsvRows rows(text, name);
    std::vector<std::string> fields;
    std::size_t line = 0;

    // The header: which field of a row is which column.
    std::vector<Field> order;
    // Skips blank rows before the header. At the end of the text next() leaves fields empty, which
    // the check below uses to tell a missing header from a found one.
    while (rows.next(sep, fields, line) && blank_row(fields)) {
    }
    if (fields.empty() || blank_row(fields)) {
        throw TagError(file.name + ": no header row (address, and any of name, unit, scale, "
                                   "offset, decimals, type)");
    }
    // Empty cells after the last column, as a spreadsheet may save, name nothing.
    while (!fields.empty() && trim_blanks(fields.back()).empty()) {
        fields.pop_back();
    }
    std::array<bool, field_names.size()> seen{};
    for (const std::string& f : fields) {
        const std::string key = ascii_lower(trim_blanks(f));
        const auto it = std::find(field_names.begin(), field_names.end(), key);
        if (it == field_names.end()) {
            throw TagError(file.name + ":" + std::to_string(line) + ": unknown column \"" + f +
                           "\": the first row is the header row, which names the columns: "
                           "address, and any of name, unit, scale, offset, decimals and type");
        }
        const auto index = static_cast<std::size_t>(it - field_names.begin());
        if (seen[index]) {
            throw TagError(file.name + ":" + std::to_string(line) + ": column \"" + key +
                           "\" named twice");
        }
        seen[index] = true;
        order.push_back(static_cast<Field>(index));
    }
    // Only the address is needed; a column left out takes its empty value.
    if (!seen[static_cast<std::size_t>(Field::address)]) {
        throw TagError(file.name + ":" + std::to_string(line) +
                       ": the header names no \"address\" column");
    }

    std::unordered_map<std::string, std::size_t> addresses; // upper case: line
    std::unordered_map<std::string, std::size_t> names;     // upper case: line
    while (rows.next(sep, fields, line)) {
        if (blank_row(fields)) {
            continue;
        }
        const RowReader row(name, line, sep);
        // Surplus cells are tolerated when blank. One with content most likely means an unquoted
        // separator inside a value, which would have moved the cells after it into the wrong
        // columns.
        if (fields.size() > order.size()) {
            const bool extra_empty =
                std::all_of(fields.begin() + static_cast<std::ptrdiff_t>(order.size()),
                            fields.end(), [](const std::string& f) { return trim_blanks(f).empty(); });
            if (!extra_empty) {
                row.fail(std::to_string(fields.size()) + " fields, the header names " +
                         std::to_string(order.size()));
            }
        }
        // Indexed by Field, not by position in the row. Columns missing from the header and cells
        // missing from a short row stay empty and take the defaults below: scale 1, offset 0,
        // decimals -1.
        std::array<std::string, field_names.size()> value;
        for (std::size_t i = 0; i < order.size() && i < fields.size(); ++i) {
            value[static_cast<std::size_t>(order[i])] = fields[i];
        }
        Tag tag;
        tag.line = line;
        // Folded to upper case before being stored and compared, so b3:0/3 and B3:0/3 count as the
        // same address.
        tag.address = tlmhost::fold_upper(trim_blanks(value[static_cast<std::size_t>(Field::address)]));
        if (tag.address.empty()) {
            row.fail("the address is empty");
        }
        tag.name = value[static_cast<std::size_t>(Field::name)];
        tag.unit = value[static_cast<std::size_t>(Field::unit)];
        tag.scale = row.number("scale", value[static_cast<std::size_t>(Field::scale)], 1.0);
        tag.offset = row.number("offset", value[static_cast<std::size_t>(Field::offset)], 0.0);
        tag.decimals = row.decimals(value[static_cast<std::size_t>(Field::decimals)]);
        tag.type = type_of(row, trim_blanks(value[static_cast<std::size_t>(Field::type)]), tag.address);

        // emplace leaves an existing entry alone, so it->second is still the line of the first tag
        // with this address.
        if (const auto [it, fresh] = addresses.emplace(tag.address, line); !fresh) {
            row.fail("address " + tag.address + " has a tag already, on line " +
                     std::to_string(it->second));
        }
        // A name may repeat the tag's own address but not read as another one. A tag for N7:0
        // named N7:1 would make it unclear which column is meant.
        if (const std::string as_address = tlmhost::fold_upper(trim_blanks(tag.name));
            !as_address.empty() && as_address != tag.address && reads_as_address(as_address)) {
            row.fail("name \"" + tag.name + "\" is an address: it would stand for the column " +
                     as_address + ", not " + tag.address);
        }
        // Tags without a name are left out of the map; otherwise the second one would be refused
        // as a duplicate. Names that differ only in case do clash.
        if (!tag.name.empty()) {
            if (const auto [it, fresh] = names.emplace(tlmhost::fold_upper(tag.name), line);
                !fresh) {
                row.fail("name \"" + tag.name + "\" is used already, on line " +
                         std::to_string(it->second));
            }
        }
        file.tags.push_back(std::move(tag));
    }
    return file;
}

TagFile read_tag_file(const std::filesystem::path& path) {
    const std::string name = path_text(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw TagError(name + ": cannot be opened");
    }
    std::string text;
    std::array<char, 64 * 1024> buffer{};
    // The last read usually comes up short and sets the stream's fail state, but gcount() still
    // tells how much arrived. Appending before the loop tests the stream again keeps that tail.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
        // Checked after each piece, so an oversized file is given up at most 64 KiB past the limit
        // instead of being loaded whole.
        if (text.size() > max_tag_file_size) {
            throw TagError(name + ": over " + std::to_string(max_tag_file_size / (1024 * 1024)) +
                           " MiB, too big for a tag file");
        }
    }
    // Reaching the end sets the eof and fail bits as well, so only bad() tells a real read error
    // from a normal finish.
    if (in.bad()) {
        throw TagError(name + ": cannot be read");
    }
    return parse_tags(text, name);
}

// Puts the tag file beside the log and replaces only the last extension: logs/run.1.log gives
// logs/run.1.tags.csv. The += appends plain text, where /= would start a new path component.
std::filesystem::path default_tag_path(const std::filesystem::path& log) {
    std::filesystem::path tags = log;
    tags.replace_filename(log.stem());
    tags += ".tags.csv";
    return tags;
}

} // namespace snaplog
