// The rows of a collect database in a time range as one table, across logs
// and column sets: the union of the sets' columns (a column of the same
// name, unit and reading in two sets is one column), each row with the
// values its set has and gaps where it has none. csv, json and plot read a
// database through it.
#pragma once

#include "shared/log_options.h"
#include "store/store.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace snaplog::cli {

struct StoredTable {
    // The columns, in the order of the sets and their columns; a column's
    // index is its place in a row.
    std::vector<ColumnView> columns;
    // For each column set, where each of its columns goes in a row (SIZE_MAX:
    // not shown).
    std::map<std::int64_t, std::vector<std::size_t>> placement;
    // Every column shown reads as it is stored (no --raw, and --signed or
    // --unsigned change none): the database's rollups hold its values.
    bool as_stored = true;
    // The column sets as stored, in the order of their ids.
    std::vector<StoredColumnSet> sets;
};

// The value of the stored word `raw` of column `c` as the database's views
// show it (and its rollups hold it): value(), rounded to the decimals when
// it has them; a scaled word's to 15 significant digits, as the exports
// show it.
double stored_value(const ColumnView& c, std::uint32_t raw) noexcept;

// The table of the sets that hold rows in `range`, with the columns that
// `options` chooses (--columns by tag name or address, --raw, --signed).
// Throws CommandError (exit_usage) for a --columns name that no set has.
StoredTable stored_table(Store& store, const TimeRange& range, const LogOptions& options);

// The time range that --from and --to choose. Throws CommandError as
// select_times() does.
TimeRange stored_range(const LogOptions& options);

// Opens the database of --db to read. Throws CommandError (exit_unreadable)
// when it is missing or not a collect database.
std::unique_ptr<Store> open_stored(const LogOptions& options);

// A row of the table: the stored record (its log, number, time in words[0]),
// its words in table order and which of them it has.
using TableRow = std::function<bool(const StoredRecord&, std::span<const std::uint32_t>,
                                    std::span<const char>)>;

// Calls `row` with each row of `table` in `range`, in the store's order (time,
// log, record), until it returns false.
void read_table(Store& store, const StoredTable& table, const TimeRange& range,
                const TableRow& row);

} // namespace snaplog::cli
