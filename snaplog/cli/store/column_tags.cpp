// A column's tag in a database's columns.
#include "store/column_tags.h"

#include "store/schema.h"
#include "store/sqlite_db.h"

#include <utility>

namespace snaplog::cli {

// Converts a column's tag between its in-memory form, where -1 stands for no bit or no decimals,
// and its stored form, where an empty optional becomes NULL. Writing runs through stored_tag and
// then bind_tag; reading runs through read_tag and then stored_column. bind_tag and read_tag rely
// on the same seven positions, so a change of order in one must be made in the other.
StoredTag stored_tag(const ColumnView& column) {
    StoredTag t;
    t.name = column.name;
    t.unit = column.unit;
    t.type = std::string(kind_word(column.kind));
    if (column.kind == ValueKind::bit) {
        t.bit = column.bit;
    }
    t.scale = column.scale;
    t.offset = column.offset;
    if (column.decimals >= 0) {
        t.decimals = column.decimals;
    }
    return t;
}

ColumnView stored_column(std::size_t index, std::string address, const StoredTag& tag) {
    ColumnView c;
    c.index = index;
    c.address = std::move(address);
    c.name = tag.name;
    c.unit = tag.unit;
    c.kind = kind_of_word(tag.type);
    c.bit = tag.bit ? static_cast<int>(*tag.bit) : -1;
    c.scale = tag.scale;
    c.offset = tag.offset;
    // stored_tag's `>= 0` test turns this -1 back into an empty optional, so writing the column
    // again stores NULL again.
    c.decimals = tag.decimals ? static_cast<int>(*tag.decimals) : -1;
    // The parameter was moved from above, so the comparison has to use c.address.
    c.tagged = c.name != c.address;
    return c;
}

void bind_tag(Statement& statement, int first, const StoredTag& tag) {
    statement.bind(first, std::string_view(tag.name));
    statement.bind(first + 1, std::string_view(tag.unit));
    statement.bind(first + 2, std::string_view(tag.type));
    if (tag.bit) {
        statement.bind(first + 3, *tag.bit);
    } else {
        statement.bind_null(first + 3);
    }
    statement.bind(first + 4, tag.scale);
    statement.bind(first + 5, tag.offset);
    if (tag.decimals) {
        statement.bind(first + 6, *tag.decimals);
    } else {
        statement.bind_null(first + 6);
    }
}

StoredTag read_tag(const Statement& statement, int first) {
    StoredTag t;
    t.name = statement.text(first);
    t.unit = statement.text(first + 1);
    t.type = statement.text(first + 2);
    // SQLite reads a NULL integer as 0, which would look like bit 0, so NULL is tested first.
    if (!statement.is_null(first + 3)) {
        t.bit = statement.int64(first + 3);
    }
    t.scale = statement.real(first + 4);
    t.offset = statement.real(first + 5);
    if (!statement.is_null(first + 6)) {
        t.decimals = statement.int64(first + 6);
    }
    return t;
}

} // namespace snaplog::cli
