// The trend's column view: names and values as drawn.
#include "trend_columns.h"

#include "text.h"

#include <bit>
#include <cmath>
#include <limits>

namespace snaplog::cli {

// Turns stored 32-bit words into the numbers a trend draws, and builds the column descriptions
// that say how. trend_columns() fills in address, kind and sign and leaves bit, scale and offset
// at their defaults, with which value() returns the stored number unchanged.
double TrendColumn::value(std::uint32_t raw) const noexcept {
    double v = 0;
    if (kind == TrendKind::floating) {
        const float f = std::bit_cast<float>(raw);
        if (!std::isfinite(f)) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        v = f;
    } else {
        const auto word = static_cast<std::uint16_t>(raw & 0xFFFFu);
        // A bit is returned as 0 or 1 before scale and offset can apply.
        if (bit >= 0) {
            return (word >> bit) & 1u;
        }
        // The low half FFFF gives -1 when signed and 65535 otherwise.
        v = signed_word ? static_cast<std::int16_t>(word) : word;
    }
    return v * scale + offset;
}

std::vector<TrendColumn> trend_columns(const Log& log, const Selection& selection,
                                       bool signed_words) {
    std::vector<TrendColumn> out;
    const auto columns = log.columns();
    for (const std::size_t i : selection.columns) {
        TrendColumn c;
        c.index = i;
        c.address = to_utf8(columns[i].address());
        c.name = c.address;
        c.kind = columns[i].is_float() ? TrendKind::floating : TrendKind::word;
        c.signed_word = signed_words;
        out.push_back(std::move(c));
    }
    return out;
}

const char* kind_name(TrendKind kind) noexcept {
    switch (kind) {
    case TrendKind::floating:
        return "float";
    case TrendKind::bit:
        return "bit";
    case TrendKind::word:
        break;
    }
    return "word";
}

} // namespace snaplog::cli
