// The values of a column as text: stored words and bits as integers, floats in
// their shortest round-trip form, engineering values with their decimals.
#pragma once

#include "snaplog/column_view.h"

#include <cstddef>
#include <cstdint>

namespace snaplog::cli {

// The longest text write_value() makes.
inline constexpr std::size_t max_value_text = 48;

// From this size on a value is written with an exponent, whatever its
// decimals.
inline constexpr double max_fixed_value = 1e15;

enum class NonFinite { text, json_null };

// Writes the value of the stored word `raw` in column `c` at `p` (room for
// max_value_text bytes) and returns its end. Unscaled words, signed words and
// bits are whole numbers and unscaled floats their shortest round-trip form,
// unless the column asks for decimals. A value with decimals is rounded by
// round_decimals() (half away from zero) and shown with that many places; an
// unscaled float past the rounding's limit already has no more places than
// that, and shows its own digits (its shortest form from 10^15 on). A scaled
// value without decimals has 15 significant digits (7 for a float) without
// trailing zeros. `decimal` is the decimal mark. A NaN is "nan" and
// infinities "inf" / "-inf", or null for JSON.
char* write_value(char* p, const ColumnView& c, std::uint32_t raw, char decimal,
                  NonFinite non_finite);

} // namespace snaplog::cli
