// The columns of a log as an export shows them: heading, unit, kind, scale,
// and the value of a stored word, from the log's address texts and its tags.
// Every export (csv, json, sqlite, tail, plot) builds its columns here.
#pragma once

#include "snaplog/reader.h"
#include "snaplog/tags.h"

#include <cstddef>
#include <cstdint>
#include <string>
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
    // 16-bit word (unsigned or signed) or the float, times scale plus offset.
    double value(std::uint32_t raw) const noexcept;
};

struct ViewOptions {
    // The stored values under the address texts: tags and bits not applied,
    // bit columns as their whole word.
    bool raw = false;
    // Untagged word columns as signed 16-bit numbers.
    bool signed_words = false;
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

} // namespace snaplog
