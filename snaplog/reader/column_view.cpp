// The columns of a log as exports show them, with its tags applied.
#include "snaplog/column_view.h"
#include "snaplog/file_names.h"

#include "tlmhost/address_notation.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace snaplog {

namespace {

// The kind a column reads as without a tag's type.
ValueKind natural_kind(const Column& c, const ViewOptions& options) {
    if (c.is_float()) {
        return ValueKind::floating;
    }
    // With raw set, a bit address goes on to the word rules below and shows its whole word.
    if (c.is_bit() && !options.raw) {
        return ValueKind::bit;
    }
    switch (options.signs) {
    case WordSigns::all_signed:
        return ValueKind::word_signed;
    case WordSigns::all_unsigned:
        return ValueKind::word_unsigned;
    case WordSigns::plant:
        break;
    }
    return word_is_signed(c.address()) ? ValueKind::word_signed : ValueKind::word_unsigned;
}

} // namespace

bool word_is_signed(std::string_view address) {
    BINADDR a{};
    // An address that names a bit is unsigned even in a signed section, and so is one the notation
    // does not know.
    if (!tlmhost::parse_address(tlmhost::fold_upper(address), a) || a.bit >= 0) {
        return false;
    }
    switch (a.section) {
    case SFT_INTEGER:
        return true;
    case SFT_TIMER:
    case SFT_COUNTER:
        return a.word == 1 || a.word == 2; // .PRE, .ACC
    default:
        return false;
    }
}

// 10^d for d from 0 to 15, each exact as a double.
double power_of_ten(int d) noexcept {
    double p = 1;
    for (int i = 0; i < d; ++i) {
        p *= 10;
    }
    return p;
}

double float_value(float f) noexcept {
    // A whole float of at most 2^24 shows its own digits.
    if (!std::isfinite(f) || (std::fabs(f) <= 0x1p24f && f == std::trunc(f))) {
        return static_cast<double>(f);
    }
    char text[32];
    const char* const end = std::to_chars(text, text + sizeof text, f).ptr;
    double v = 0;
    std::from_chars(text, end, v);
    // The double of 7.038531e-26 lies on the tie of two floats and casts to
    // the other one (the only such float, with its negative): take the
    // double next to it, toward the float.
    return static_cast<float>(v) == f ? v : std::nextafter(v, static_cast<double>(f));
}

double round_decimals(double v, int decimals, double offset) noexcept {
    if (decimals < 0 || decimals > max_decimals) {
        return v;
    }
    const double p = power_of_ten(decimals);
    const double s = (std::fabs(v) + 2 * std::fabs(offset)) * p;
    if (!(s < rounding_limit)) {
        return v; // also an infinity and NaN
    }
    const double a = std::fabs(v) * p;
    const double q = std::trunc(a + 0.5 + s / rounding_window_divisor);
    if (q == 0) {
        return 0;
    }
    return v < 0 ? -(q / p) : q / p;
}

double ColumnView::rounded(double v) const noexcept {
    return round_decimals(v, decimals, offset);
}

// Writes a finite v as SQL text that evaluates to exactly v, with no decimal fraction to be
// rounded on reading. Whole numbers below 2^53 are written plainly; others become an odd mantissa
// divided or multiplied by powers of two, so 0.75 gives (3.0 / 4).
std::string sql_number(double v) {
    char text[48];
    if (std::fabs(v) < 0x1p53 && v == std::trunc(v)) {
        std::snprintf(text, sizeof text, "%.1f", v);
        return text;
    }
    // mantissa x 2^exponent, the mantissa a whole number below 2^53.
    int exponent = 0;
    const double fraction = std::frexp(v, &exponent);
    auto mantissa = static_cast<long long>(std::ldexp(fraction, 53));
    exponent -= 53;
    // Ends because the mantissa is not zero here: a zero v has already returned above.
    while (mantissa % 2 == 0) {
        mantissa /= 2;
        ++exponent;
    }
    std::string out = "(" + std::to_string(mantissa) + ".0";
    // Powers of two up to 2^62 are exact SQL integers; a REAL divided or
    // multiplied by one stays exact.
    for (; exponent < 0; exponent += std::min(-exponent, 62)) {
        // An exponent of -70 takes two steps: a division by 2^62, then one by 256.
        out += " / " + std::to_string(1LL << std::min(-exponent, 62));
    }
    for (; exponent > 0; exponent -= std::min(exponent, 62)) {
        out += " * " + std::to_string(1LL << std::min(exponent, 62));
    }
    return out + ")";
}

std::string rounding_sql(const std::string& value, int decimals, double offset) {
    if (decimals < 0 || decimals > max_decimals) {
        return value;
    }
    return rounding_sql_terms(value, sql_number(power_of_ten(decimals)),
                              sql_number(std::fabs(offset)));
}

std::string rounding_sql_terms(const std::string& value, const std::string& power,
                               const std::string& offset) {
    // CAST truncates toward zero as trunc() does; a NULL (a NaN) stays NULL.
    const std::string& p = power;
    const std::string s = "((abs(" + value + ") + 2.0 * abs(" + offset + ")) * " + p + ")";
    const std::string a = "(abs(" + value + ") * " + p + ")";
    const std::string q = "CAST(" + a + " + 0.5 + " + s + " / " +
                          sql_number(rounding_window_divisor) + " AS INTEGER)";
    return "(CASE WHEN NOT " + s + " < " + sql_number(rounding_limit) + " THEN " + value +
           " WHEN " + q + " = 0 THEN 0.0 WHEN " + value + " < 0 THEN -(" + q + " / " + p +
           ") ELSE " + q + " / " + p + " END)";
}

std::string shown_value_sql(const std::string& value) {
    // The power: 10^k for |x| from 10^(14 - k) to below 10^(15 - k), k from 0
    // to 22 (each 10^k exact).
    // The powers by exact products and one correctly rounded division, not
    // std::pow, which some C libraries round an ulp off.
    const auto ten_to = [](int e) { return e >= 0 ? power_of_ten(e) : 1.0 / power_of_ten(-e); };
    std::string power = "CASE WHEN abs(x) < " + sql_number(ten_to(-8)) + " THEN NULL";
    for (int k = 22; k >= 0; --k) {
        power += " WHEN abs(x) < " + sql_number(ten_to(15 - k)) + " THEN " +
                 sql_number(ten_to(k));
    }
    power += " END";
    // P = fl(|x| p) and its exact error E, from Veltkamp's halves of |x| and p.
    const std::string x = "abs(s.x)";
    const std::string P = "(" + x + " * s.p)";
    const auto high = [](const std::string& v) {
        const std::string t = "(134217729.0 * " + v + ")";
        return "(" + t + " - (" + t + " - " + v + "))";
    };
    const std::string xh = high(x);
    const std::string xl = "(" + x + " - " + xh + ")";
    const std::string ph = high("s.p");
    const std::string pl = "(s.p - " + ph + ")";
    const std::string E = "((((" + xh + " * " + ph + " - " + P + ") + " + xh + " * " + pl +
                          ") + " + xl + " * " + ph + ") + " + xl + " * " + pl + ")";
    const std::string r0 = "CAST(" + P + " AS INTEGER)";
    const std::string f0 = "(" + P + " - " + r0 + ")";
    const std::string n = "(" + r0 + " + (CASE WHEN " + f0 + " > 0.5 THEN 1 WHEN " + f0 +
                          " < 0.5 THEN 0 WHEN " + E + " > 0 THEN 1 WHEN " + E +
                          " < 0 THEN 0 ELSE " + r0 + " % 2 END))";
    // LIMIT -1 keeps SQLite from copying x and p into every use of them.
    return "(SELECT CASE WHEN s.x = 0 THEN 0.0 WHEN s.p IS NULL THEN s.x WHEN s.x < 0 THEN -(" +
           n + " / s.p) ELSE " + n + " / s.p END FROM (SELECT x, " + power +
           " AS p FROM (SELECT " + value + " AS x) LIMIT -1) AS s)";
}

std::string ColumnView::heading() const {
    return unit.empty() ? name : name + " [" + unit + "]";
}

double ColumnView::value(std::uint32_t raw) const noexcept {
    double v = 0;
    switch (kind) {
    case ValueKind::floating:
        v = float_value(std::bit_cast<float>(raw));
        break;
    case ValueKind::bit:
        v = bit >= 0 && bit < 32 ? static_cast<double>((raw >> bit) & 1u) : 0.0;
        break;
    case ValueKind::word_signed:
        v = static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(raw)));
        break;
    case ValueKind::word_unsigned:
        v = static_cast<double>(static_cast<std::uint16_t>(raw));
        break;
    }
    return unscaled() ? v : v * scale + offset;
}

namespace {

ColumnViews views_of(std::span<const Column> columns, const std::string& where,
                     const TagFile* tags, const ViewOptions& options) {
    ColumnViews views;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& c = columns[i];
        if (!c.known()) {
            views.warnings.push_back(
                {where, "column " + std::to_string(i + 1) + ": " +
                                            utf8_or_latin1(c.address()) +
                                            " is not an address the host's notation knows; it is "
                                            "shown as a word"});
        }
    }

    // Tags by address; a tag names every column of its address.
    std::unordered_map<std::string, const Tag*> by_address;
    if (tags != nullptr && !options.raw) {
        for (const Tag& t : tags->tags) {
            by_address.emplace(t.address, &t);
        }
        for (const Tag& t : tags->tags) {
            bool used = false;
            for (const Column& c : columns) {
                used = used || tlmhost::fold_upper(c.address()) == t.address;
            }
            if (!used) {
                views.warnings.push_back({tags->name + ":" + std::to_string(t.line),
                                          t.address + " is not a column of " + where +
                                              "; the tag is not used"});
            }
        }
    }

    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& c = columns[i];
        ColumnView v;
        v.index = i;
        v.address = std::string(c.address());
        v.name = heading_text(c.address());
        v.kind = natural_kind(c, options);
        v.bit = c.bit();
        const auto it = by_address.find(tlmhost::fold_upper(c.address()));
        if (it != by_address.end()) {
            const Tag& t = *it->second;
            v.tagged = true;
            if (!t.name.empty()) {
                v.name = t.name;
            }
            v.unit = t.unit;
            v.scale = t.scale;
            v.offset = t.offset;
            v.decimals = t.decimals;
            v.kind = t.type.value_or(v.kind);
        }
        if (v.kind != ValueKind::bit) {
            v.bit = -1;
        }
        views.columns.push_back(std::move(v));
    }
    return views;
}

} // namespace

ColumnViews column_views(const Log& log, const TagFile* tags, const ViewOptions& options) {
    return views_of(log.columns(), path_text(log.path()), tags, options);
}

ColumnViews column_views(std::span<const unsigned char> address_block, std::string_view where,
                         const TagFile* tags, const ViewOptions& options) {
    std::vector<Column> columns;
    columns.reserve(address_block.size() / address_text_size);
    for (std::size_t at = 0; at + address_text_size <= address_block.size();
         at += address_text_size) {
        const char* text = reinterpret_cast<const char*>(address_block.data()) + at;
        columns.emplace_back(std::string_view(text, static_cast<std::size_t>(std::find(
                                                        text, text + address_text_size, '\0') -
                                                    text)));
    }
    return views_of(columns, std::string(where), tags, options);
}

} // namespace snaplog
