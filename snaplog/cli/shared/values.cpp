// The values of a column as text.
#include "shared/values.h"

#include "shared/float_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace snaplog::cli {

namespace {

// write_shortest_float() is handed no end pointer, so the room callers give write_value() is
// checked against float_text_room at build time.
static_assert(max_value_text >= float_text_room);


// Copies no terminating zero; the returned end is what marks the text's length.
char* write_text(char* p, const char* text) {
    const std::size_t n = std::strlen(text);
    std::memcpy(p, text, n);
    return p + n;
}

// json_null is tested first, so a NaN and both infinities become null. NaN comes before the sign
// test because it compares false with 0 and would end up as "inf".
char* write_non_finite(char* p, double v, NonFinite non_finite) {
    return write_text(p, non_finite == NonFinite::json_null ? "null"
                         : std::isnan(v)                    ? "nan"
                         : v < 0                            ? "-inf"
                                                            : "inf");
}

} // namespace

char* write_value(char* p, const ColumnView& c, std::uint32_t raw, char decimal,
                  NonFinite non_finite) {
    char* const start = p;
    char* const end = p + max_value_text;
    // An unscaled column that asks for decimals takes the other branch, even for words and bits.
    if (c.unscaled() && c.decimals < 0) {
        switch (c.kind) {
        case ValueKind::floating: {
            const float f = std::bit_cast<float>(raw);
            if (!std::isfinite(f)) {
                return write_non_finite(p, static_cast<double>(f), non_finite);
            }
            p = write_shortest_float(p, f);
            break;
        }
        case ValueKind::bit:
            *p++ = c.value(raw) != 0 ? '1' : '0';
            // Whole numbers return at once, as they have no decimal mark to replace.
            return p;
        case ValueKind::word_signed:
            // Only the low 16 bits count: 0xFFFF is -1 here and 65535 in the unsigned case.
            return std::to_chars(p, end, static_cast<std::int16_t>(raw & 0xFFFFu)).ptr;
        case ValueKind::word_unsigned:
            return std::to_chars(p, end, static_cast<std::uint16_t>(raw & 0xFFFFu)).ptr;
        }
    } else {
        double v = c.value(raw);
        if (!std::isfinite(v)) {
            return write_non_finite(p, v, non_finite);
        }
        // -0.0 compares equal to 0, so the assignment drops its sign.
        if (v == 0) {
            v = 0; // no "-0"
        }
        if (c.decimals >= 0 && c.kind == ValueKind::floating && c.unscaled() &&
            !(std::fabs(v) * power_of_ten(c.decimals) < rounding_limit)) {
            // A float's decimal number has no more places than these (it has
            // at most 9 significant digits): its shortest text, with zeros
            // to the decimals while it has no exponent.
            if (std::fabs(v) < max_fixed_value) {
                p = std::to_chars(p, end, v, std::chars_format::fixed).ptr;
                // For "2.5" with 3 decimals, places is 1 and two zeros follow, giving "2.500". A
                // text without a point gets one first, unless decimals is 0.
                const char* point = std::find(start, p, '.');
                const int places = point == p ? 0 : static_cast<int>(p - point - 1);
                if (point == p && c.decimals > 0) {
                    *p++ = '.';
                }
                p = std::fill_n(p, c.decimals - places, '0');
            } else {
                p = write_shortest_float(p, std::bit_cast<float>(raw));
            }
        } else if (c.decimals >= 0 && std::fabs(v) < max_fixed_value) {
            // Rounded by the one rule first: the fixed text of the rounded
            // double then shows exactly its digits.
            v = c.rounded(v);
            p = std::to_chars(p, end, v, std::chars_format::fixed, c.decimals).ptr;
            // A value that rounds to zero is "0.0", not "-0.0".
            bool zero = *start == '-';
            // Stops at the first other digit: "-0.0" counts as zero, "-0.1" keeps its sign.
            for (const char* q = start + 1; zero && q != p; ++q) {
                zero = *q == '0' || *q == '.';
            }
            if (zero) {
                std::memmove(start, start + 1, static_cast<std::size_t>(p - start - 1));
                --p;
            }
        } else {
            // Values from max_fixed_value on come here too, even with decimals. At 7 digits,
            // 12345678 becomes "1.234568e+07".
            const int digits = c.kind == ValueKind::floating ? 7 : 15;
            p = std::to_chars(p, end, v, std::chars_format::general, digits).ptr;
        }
    }
    // Done last because std::to_chars writes '.' in every locale, and the steps above search for
    // that character.
    if (decimal != '.') {
        for (char* q = start; q != p; ++q) {
            if (*q == '.') {
                *q = decimal;
            }
        }
    }
    return p;
}

} // namespace snaplog::cli
