// The columns of a log as an export shows them: heading, unit, kind, scale,
// and the value of a stored word, from the log's address texts and its tags.
// Every export (csv, json, sqlite, tail, plot) builds its columns here.
#pragma once

#include "snaplog/reader.h"
#include "snaplog/tags.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace snaplog {

struct ColumnView {
    std::size_t index = 0; // the log's column
    std::string address;   // the address text, 8-bit as the log holds it
    std::string name;      // UTF-8: the tag's name, or the address when it has none
    std::string unit;      // UTF-8; empty when none
    ValueKind kind = ValueKind::word_unsigned;
    int bit = -1; // for kind bit: the bit of the stored word, 0 to 15
    double scale = 1.0;
    double offset = 0.0;
    int decimals = -1;   // -1: as many places as the value needs
    bool tagged = false; // a tag names this column

    // "name [unit]", or the name alone when there is no unit.
    std::string heading() const;
    // True when value() is the stored value itself (scale 1, offset 0).
    bool unscaled() const noexcept { return scale == 1.0 && offset == 0.0; }
    // The value of the stored 32-bit word as a number: the bit (0 or 1), the
    // 16-bit word (unsigned or signed) or the float's value (float_value()),
    // times scale plus offset.
    // Not rounded: the exports round it to the decimals with round_decimals().
    double value(std::uint32_t raw) const noexcept;
    // `v` (a value()) rounded to the column's decimals by round_decimals(),
    // or as it is when the column has none.
    double rounded(double v) const noexcept;
};

// How untagged word columns read.
enum class WordSigns : std::uint8_t {
    plant,        // as the PLC means them: see word_is_signed()
    all_unsigned, // every word 0 to 65535 (--unsigned)
    all_signed,   // every word -32768 to 32767 (--signed)
};

// The signed rule: true when the PLC holds the word that `address` names as a
// signed 16-bit number, so that FFFF is -1. Those are the words of the integer
// section (N7:0, N10:3) and a timer's or counter's preset and accumulator
// (T4:0.PRE, C5:1.ACC). Every other word reads unsigned: bits, status, input
// and output words, a timer's control word, control, ASCII and BCD words, and
// a text the notation does not know. Never fails.
bool word_is_signed(std::string_view address);

// The signed rule in one line, for people (info shows it).
inline constexpr std::string_view signed_rule =
    "integer words (N) and timer and counter .PRE/.ACC signed, all others unsigned "
    "(--signed, --unsigned or a tag's type change it)";

// The value a float stands for: the double nearest the decimal number it
// shows, its shortest round-trip text (0.35 logged as a float is exactly
// 0.3499999940395355; its value is the double of 0.35). Casting that double
// back to float gives the same float (for 7.038531e-26 and its negative,
// whose text's double lies on a tie of two floats, the value is the double
// next to it, toward the float); -0.0, infinities and NaNs stay as they are.
// Every export computes, rounds and stores a float's value from this.
double float_value(float f) noexcept;

// The rounding rule of every export, the SQL views and the trend page: `v`
// rounded to `decimals` places (0 to 15), half away from zero, as a person
// and a spreadsheet's ROUND do with the decimal number (2.5 gives 3, 2.15 gives
// 2.2, -2.5 gives -3). The double that stands for a decimal tie may lie a
// hair below it, so a value that little below a tie counts as the tie: within
// (|v| + 2 |offset|) / rounding_window_divisor, the double's own error in the
// terms v was made of (raw x scale + offset, or a float's value):
//
//   s = (|v| + 2 * |offset|) * 10^decimals
//   a = |v| * 10^decimals
//   q = trunc(a + 0.5 + s / rounding_window_divisor)
//   result = q / 10^decimals, with the sign of v (never -0)
//
// in IEEE double arithmetic, in this order, so that SQL (rounding_sql()) and
// the trend page's script give the same bits. From s = rounding_limit on the
// window would reach a quarter unit, and the value is returned as it is; so
// is an infinity, a NaN, and any value when decimals is outside 0 to 15.
// For a float's value (at most 9 significant digits) the result is exactly
// its decimal number rounded. Never fails.
double round_decimals(double v, int decimals, double offset) noexcept;

// The rule's terms, defined here alone: the SQL and the page's script are
// made from these.
inline constexpr double rounding_window_divisor = 0x1p50;
inline constexpr double rounding_limit = 0x1p48;
// 10^d for d from 0 to 22, each exact as a double.
double power_of_ten(int d) noexcept;

// The SQL expression of round_decimals() over the SQL expression `value`
// (used more than once, so keep it a column or a small term); `offset` is
// written exactly. Never fails.
std::string rounding_sql(const std::string& value, int decimals, double offset);

// The same with each term an SQL expression, for columns whose decimals and
// offset a table holds: `value` (used more than once), `power` (10^decimals
// as a REAL) and `offset` (a REAL that is the column's offset exactly).
// Never fails.
std::string rounding_sql_terms(const std::string& value, const std::string& power,
                               const std::string& offset);

// A scaled value without decimals shows this many significant digits (a
// float's 7).
inline constexpr int shown_digits = 15;

// The SQL of the double of the text of `value` (an SQL expression, used
// once) with shown_digits significant digits, rounded as printf rounds the
// exact binary value, in IEEE double arithmetic alone (no SQL dialect's text
// conversion is exact): |v| x 10^k for the k that gives it shown_digits
// digits before the point, rounded to a whole number (ties to even) with the
// product's exact error (Dekker's product of the halves), divided by 10^k.
// A value of 10^15 or more, or below 10^-8, is left as it is; zero is 0.0 and
// NULL stays NULL. Never fails.
std::string shown_value_sql(const std::string& value);

// The SQL text of a finite double that SQLite reads back as exactly that
// double (SQLite's reading of a decimal fraction is not always the nearest
// double). Never fails.
std::string sql_number(double v);

struct ViewOptions {
    // The stored values under the address texts: tags and bits not applied,
    // bit columns as their whole word.
    bool raw = false;
    // How untagged word columns read; a tag's type goes before this.
    WordSigns signs = WordSigns::plant;
};

// Something that does not fit, for a person: `where` is the log's path or
// "TAGFILE:LINE", `what` one line.
struct ViewWarning {
    std::string where;
    std::string what;
};

struct ColumnViews {
    std::vector<ColumnView> columns; // one per column of the log, in its order
    // An address the notation does not know (shown as a word), a tag whose
    // address the log does not hold (not used).
    std::vector<ViewWarning> warnings;
};

// The views of every column of `log`, with `tags` (null: none) applied.
// Fails never: what does not fit is a warning.
ColumnViews column_views(const Log& log, const TagFile* tags, const ViewOptions& options);
// The same for a log known by its address texts alone, held in memory (a log
// served by another PC): `address_block` as a log stores it, 13 bytes a
// column; `where` names the log in warnings.
ColumnViews column_views(std::span<const unsigned char> address_block, std::string_view where,
                         const TagFile* tags, const ViewOptions& options);

} // namespace snaplog
