// The columns of a log as exports show them, with its tags applied.
#include "snaplog/column_view.h"
#include "snaplog/file_names.h"

#include "tlmhost/address_notation.h"

#include <bit>
#include <unordered_map>

namespace snaplog {

namespace {

// The kind a column reads as without a tag's type.
ValueKind natural_kind(const Column& c, const ViewOptions& options) {
    if (c.is_float()) {
        return ValueKind::floating;
    }
    if (c.is_bit() && !options.raw) {
        return ValueKind::bit;
    }
    return options.signed_words ? ValueKind::word_signed : ValueKind::word_unsigned;
}

} // namespace

std::string ColumnView::heading() const {
    return unit.empty() ? name : name + " [" + unit + "]";
}

double ColumnView::value(std::uint32_t raw) const noexcept {
    double v = 0;
    switch (kind) {
    case ValueKind::floating:
        v = static_cast<double>(std::bit_cast<float>(raw));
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

ColumnViews column_views(const Log& log, const TagFile* tags, const ViewOptions& options) {
    ColumnViews views;
    const auto columns = log.columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& c = columns[i];
        if (!c.known()) {
            views.warnings.push_back(
                {path_text(log.path()), "column " + std::to_string(i + 1) + ": " +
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
                                          t.address + " is not a column of " + path_text(log.path()) +
                                              "; the tag is not used"});
            }
        }
    }

    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& c = columns[i];
        ColumnView v;
        v.index = i;
        v.address = std::string(c.address());
        v.name = utf8_or_latin1(c.address());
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

} // namespace snaplog
