// The columns of a trend as people read them: a name, a unit, a kind (word,
// float or bit) and the number drawn for a stored value. Without tags the
// name is the address text and the value is the stored one.
#pragma once

#include "export_options.h"

#include "snaplog/reader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace snaplog::cli {

enum class TrendKind { word, floating, bit };

struct TrendColumn {
    std::size_t index = 0; // into the log's columns
    std::string address;   // UTF-8
    std::string name;      // UTF-8
    std::string unit;      // UTF-8; empty: none
    TrendKind kind = TrendKind::word;
    int decimals = -1; // digits after the point; -1: the value's own
    bool signed_word = false;
    int bit = -1;     // a bit column: the bit of the word, 0 to 15
    double scale = 1; // engineering value = stored value x scale + offset
    double offset = 0;

    // The number drawn for a stored value: NaN for a float that is not finite.
    double value(std::uint32_t raw) const noexcept;
};

// The selected columns of `log`, in the selection's order.
std::vector<TrendColumn> trend_columns(const Log& log, const Selection& selection,
                                       bool signed_words);

// "word", "float" or "bit".
const char* kind_name(TrendKind kind) noexcept;

} // namespace snaplog::cli
