// A column's tag as the databases keep it, one binding for every writer and
// reader: the name, unit, type, bit, scale, offset and decimals of collect's
// set_columns (SQLite and PostgreSQL) and of the sqlite export's columns
// table (there the name is "label").
//
//   StoredTag t = stored_tag(column);         // to write
//   bind_tag(statement, 5, t);                // SQLite parameters 5 .. 11
//   ColumnView c = stored_column(i, address, read_tag(statement, 2));
#pragma once

#include "snaplog/column_view.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace snaplog::cli {

class Statement;

// The seven values, in the order the tables hold them.
struct StoredTag {
    std::string name; // the tag's name, or the address when it has none
    std::string unit;
    std::string type;                     // kind_word(): "unsigned", "signed", "float", "bit"
    std::optional<std::int64_t> bit;      // NULL unless the column is a bit
    double scale = 1.0;
    double offset = 0.0;
    std::optional<std::int64_t> decimals; // NULL when the tag gives none
};

// The tag of `column` as it is stored.
StoredTag stored_tag(const ColumnView& column);

// The column `index` of address text `address` with the tag `tag` read back.
// It counts as tagged when its name is not its address.
ColumnView stored_column(std::size_t index, std::string address, const StoredTag& tag);

// SQLite: binds the tag's seven values to the parameters first .. first + 6
// of `statement`.
void bind_tag(Statement& statement, int first, const StoredTag& tag);

// SQLite: the tag in the result columns first .. first + 6 of `statement`'s
// row.
StoredTag read_tag(const Statement& statement, int first);

} // namespace snaplog::cli
