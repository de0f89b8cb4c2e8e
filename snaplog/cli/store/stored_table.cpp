// A collect database's rows as one table.
#include "store/stored_table.h"

#include "shared/exit_codes.h"

#include "tlmhost/address_notation.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>

namespace snaplog::cli {

namespace {

// A column as one place in the table: the same name, unit and reading.
auto column_key(const ColumnView& c) {
    // The address is left out, so a name found at different addresses in two sets is still one
    // column if its unit and reading agree. A change of scale or decimals makes a second column of
    // the same name.
    return std::make_tuple(c.name, c.unit, c.kind, c.bit, c.scale, c.offset, c.decimals);
}

// The column as --raw, --signed and --unsigned show it: an untagged word by
// the signed rule unless one of those says otherwise.
ColumnView shown(ColumnView c, const LogOptions& options) {
    if (options.raw) {
        const bool is_float = c.kind == ValueKind::floating;
        // The new view drops the tag's name, unit, bit and scaling, so a bit column turns into its
        // whole word and columns of different sets then match by address alone.
        c = ColumnView{c.index, c.address, c.address, "",
                       is_float                    ? ValueKind::floating
                       : word_is_signed(c.address) ? ValueKind::word_signed
                                                   : ValueKind::word_unsigned};
    }
    // Tested after the --raw step, so that --signed and --unsigned also act on the view it made.
    const bool word = c.kind == ValueKind::word_unsigned || c.kind == ValueKind::word_signed;
    if (word && !c.tagged && options.signs != WordSigns::plant) {
        c.kind = options.signs == WordSigns::all_signed ? ValueKind::word_signed
                                                        : ValueKind::word_unsigned;
    }
    return c;
}

bool chosen(const ColumnView& c, const std::vector<std::string>& keys) {
    if (keys.empty()) {
        return true;
    }
    // The keys must already be folded by fold_upper(), as stored_table() does; only the column's
    // side is folded here. Since `c` is the column as shown, under --raw a tag's name no longer
    // matches.
    return std::find(keys.begin(), keys.end(), tlmhost::fold_upper(c.address)) != keys.end() ||
           std::find(keys.begin(), keys.end(), tlmhost::fold_upper(c.name)) != keys.end();
}

} // namespace

double stored_value(const ColumnView& c, std::uint32_t raw) noexcept {
    const double v = c.value(raw);
    if (c.decimals >= 0) {
        return c.rounded(v);
    }
    if (c.kind == ValueKind::floating || c.unscaled() || !std::isfinite(v) || v == 0) {
        return v;
    }
    // The double of the text of 15 significant digits, between 10^-8 and 10^15.
    const double size = std::fabs(v);
    if (size >= 1e15 || size < 1e-8) {
        return v;
    }
    // Scaling leaves binary noise that the trip through text removes: 3 * 0.1 gives
    // 0.30000000000000004, is written as 3.00000000000000e-01 and read back as 0.3. The precision
    // counts digits after the point, hence the one less.
    char text[40];
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific,
                                   shown_digits - 1)
                         .ptr;
    double shown = v;
    std::from_chars(text, end, shown);
    return shown;
}

TimeRange stored_range(const LogOptions& options) {
    Selection s;
    select_times(options, s);
    TimeRange range;
    // The selection's bounds are 64-bit and a stored time is 32-bit: a start of -5 becomes 0, and
    // an end past 4294967295 becomes 4294967295 rather than wrapping round to an early time.
    range.from = static_cast<std::uint32_t>(std::clamp<std::int64_t>(s.from, 0, UINT32_MAX));
    range.to = static_cast<std::uint32_t>(std::clamp<std::int64_t>(s.to, 0, UINT32_MAX));
    return range;
}

std::unique_ptr<Store> open_stored(const LogOptions& options) {
    try {
        // As UTF-8, which never fails (a Windows path may hold what the
        // system's code page cannot).
        const std::u8string u8 = options.database.u8string();
        return open_store(std::string(u8.begin(), u8.end()), StoreAccess::read);
    } catch (const StoreError& e) {
        throw CommandError(exit_unreadable, e.what());
    }
}

StoredTable stored_table(Store& store, const TimeRange& range, const LogOptions& options) {
    std::vector<std::string> keys;
    for (const std::string& given : options.columns) {
        const std::size_t begin = given.find_first_not_of(" \t");
        // An entry of blanks alone gives no key; with no keys at all, chosen() takes every column.
        if (begin != std::string::npos) {
            keys.push_back(tlmhost::fold_upper(
                given.substr(begin, given.find_last_not_of(" \t") + 1 - begin)));
        }
    }
    StoredTable table;
    std::vector<bool> used(keys.size(), false);
    table.sets = store.column_sets(range);
    for (const StoredColumnSet& set : table.sets) {
        // The entry is made even when no column of the set is chosen, so read_table() still passes
        // on that set's rows, with gaps throughout. Each stored column must push exactly one
        // place, since read_table() finds a word's place by its position.
        std::vector<std::size_t>& place = table.placement[set.id];
        for (const ColumnView& stored : set.columns) {
            const ColumnView c = shown(stored, options);
            // Once false it stays false. This comes before the choice of columns, so a column that
            // --columns leaves out counts too; a change of name or unit alone does not.
            table.as_stored = table.as_stored && c.kind == stored.kind && c.bit == stored.bit &&
                              c.scale == stored.scale && c.offset == stored.offset &&
                              c.decimals == stored.decimals;
            if (!chosen(c, keys)) {
                place.push_back(SIZE_MAX);
                continue;
            }
            // No early exit: a column asked for by both name and address marks both keys as used.
            for (std::size_t k = 0; k < keys.size(); ++k) {
                used[k] = used[k] || keys[k] == tlmhost::fold_upper(c.address) ||
                          keys[k] == tlmhost::fold_upper(c.name);
            }
            // With sets (A, B) and (B, C) the table is A, B, C and the placements are 0, 1 and 1,
            // 2.
            const auto same = std::find_if(table.columns.begin(), table.columns.end(),
                                           [&](const ColumnView& t) {
                                               return column_key(t) == column_key(c);
                                           });
            if (same != table.columns.end()) {
                place.push_back(same->index);
                continue;
            }
            ColumnView added = c;
            // The index in the set gives way to the one in the table, which later sets' matches
            // reuse as their place.
            added.index = table.columns.size();
            place.push_back(added.index);
            table.columns.push_back(added);
        }
    }
    for (std::size_t k = 0; k < keys.size(); ++k) {
        // When the range holds no sets there is nothing to check the names against, so an empty
        // table is returned rather than an error.
        if (!used[k] && !table.placement.empty()) {
            throw CommandError(exit_usage,
                               fmt::format("--columns: {} is not a column of {} in that time",
                                           options.columns[k], store.name()));
        }
    }
    return table;
}

void read_table(Store& store, const StoredTable& table, const TimeRange& range,
                const TableRow& row) {
    // Both buffers serve every row, so a callback that keeps values must copy them. Only `present`
    // is cleared between rows: a word whose flag is 0 may be left over from an earlier row.
    std::vector<std::uint32_t> words(table.columns.size());
    std::vector<char> present(table.columns.size());
    store.read_range(range, [&](const StoredRecord& r) {
        const auto place = table.placement.find(r.column_set);
        if (place == table.placement.end()) {
            return true; // a set made after the table was
        }
        std::fill(present.begin(), present.end(), 0);
        // Word 0 is the time, so column i is in word i + 1. A record with fewer words than its set
        // has columns leaves the rest as gaps.
        for (std::size_t i = 0; i + 1 < r.words.size() && i < place->second.size(); ++i) {
            const std::size_t at = place->second[i];
            if (at != SIZE_MAX) {
                words[at] = r.words[i + 1];
                present[at] = 1;
            }
        }
        return row(r, words, present);
    });
}

} // namespace snaplog::cli
