// Stored values as text: floats in their shortest round-trip form, words
// unsigned or as signed 16-bit numbers.
#pragma once

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace snaplog::cli {

// The longest text write_value() makes ("-1.17549435e-38" has 15 characters).
inline constexpr std::size_t max_value_text = 16;

enum class NonFinite { text, json_null };

// Writes one value at `p` (room for max_value_text bytes) and returns its end.
// A NaN is "nan" and infinities "inf" / "-inf", or null for JSON.
inline char* write_value(char* p, std::uint32_t raw, bool is_float, bool signed_words,
                         NonFinite non_finite) {
    if (is_float) {
        const float f = std::bit_cast<float>(raw);
        if (!std::isfinite(f)) {
            const char* text = non_finite == NonFinite::json_null ? "null"
                               : std::isnan(f)                    ? "nan"
                               : f < 0                            ? "-inf"
                                                                  : "inf";
            const std::size_t n = std::strlen(text);
            std::memcpy(p, text, n);
            return p + n;
        }
        return std::to_chars(p, p + max_value_text, f).ptr;
    }
    const auto word = static_cast<std::uint16_t>(raw & 0xFFFFu);
    if (signed_words) {
        return std::to_chars(p, p + max_value_text, static_cast<std::int16_t>(word)).ptr;
    }
    return std::to_chars(p, p + max_value_text, word).ptr;
}

} // namespace snaplog::cli
