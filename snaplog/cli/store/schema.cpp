// The collector's schema as one SQL text with the dialect's words put in.
#include "store/schema.h"

#include "shared/text.h"
#include "store/sqlite_db.h"

#include <fmt/core.h>
#include <fmt/format.h>

namespace snaplog::cli {

namespace {

// {key}, {integer}, {real} and {bytes} are the dialect's words. The version
// row is written by the store, with collect_schema_version.
constexpr std::string_view base_schema_text = R"sql(
CREATE TABLE collect_schema (
    version INTEGER NOT NULL
);
CREATE TABLE column_sets (
    id {key},
    address_block {bytes} NOT NULL,
    tags TEXT NOT NULL,
    columns INTEGER NOT NULL,
    rows_table TEXT NOT NULL,
    made {integer} NOT NULL,
    UNIQUE (address_block, tags)
);
CREATE TABLE set_columns (
    column_set {integer} NOT NULL REFERENCES column_sets (id),
    position INTEGER NOT NULL,
    sql_name TEXT NOT NULL,
    address TEXT NOT NULL,
    name TEXT NOT NULL,
    unit TEXT NOT NULL,
    type TEXT NOT NULL,
    bit INTEGER,
    scale {real} NOT NULL,
    "offset" {real} NOT NULL,
    decimals INTEGER,
    PRIMARY KEY (column_set, position)
);
CREATE INDEX set_columns_name ON set_columns (name);
CREATE TABLE logs (
    id {key},
    identity {bytes} NOT NULL,
    generation {integer} NOT NULL,
    column_set {integer} NOT NULL REFERENCES column_sets (id),
    created {integer} NOT NULL,
    first_source TEXT NOT NULL,
    registered {integer} NOT NULL,
    next_record {integer} NOT NULL,
    last_time {integer} NOT NULL,
    last_in_second {integer} NOT NULL,
    UNIQUE (identity, generation)
);
CREATE TABLE gaps (
    log {integer} NOT NULL REFERENCES logs (id),
    first_missing {integer} NOT NULL,
    end_missing {integer},
    noticed {integer} NOT NULL
);
)sql";

// A text as an SQL string literal.
std::string sql_text(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

std::string column_name(std::size_t i) {
    return fmt::format("c{}", i);
}

// The stored value of a column, as its type reads it, before scaling.
std::string typed_value(const std::string& raw, const std::string& type, const std::string& bit) {
    const std::string word = fmt::format("({} & 65535)", raw);
    const std::string bit_value = fmt::format("(({} >> {}) & 1)", raw, bit);
    const std::string signed_word =
        fmt::format("(CASE WHEN {0} >= 32768 THEN {0} - 65536 ELSE {0} END)", word);
    if (type == "'float'") {
        return raw;
    }
    if (type == "'bit'") {
        return bit_value;
    }
    if (type == "'signed'") {
        return signed_word;
    }
    if (type == "'unsigned'") {
        return word;
    }
    return fmt::format("(CASE {} WHEN 'float' THEN {} WHEN 'bit' THEN {} WHEN 'signed' THEN {} "
                       "ELSE {} END)",
                       type, raw, bit_value, signed_word, word);
}

// A literal double that is one in either dialect (PostgreSQL reads a
// decimal literal as numeric).
std::string double_literal(double v) {
    return "CAST(" + sql_number(v) + " AS DOUBLE PRECISION)";
}

ValueTerms literal_terms(const ColumnView& c, std::size_t i) {
    return {column_name(i),
            sql_text(kind_word(c.kind)),
            c.kind == ValueKind::bit ? std::to_string(c.bit) : "NULL",
            c.unscaled() ? "1" : double_literal(c.scale),
            c.unscaled() ? "0" : double_literal(c.offset),
            c.decimals >= 0 ? std::to_string(c.decimals) : "NULL"};
}

} // namespace

const Dialect& sqlite_dialect() noexcept {
    static const std::string shown = shown_value_sql("{0}");
    static const Dialect d{"INTEGER PRIMARY KEY", "INTEGER", "REAL", "BLOB",
                           "strftime('%Y-%m-%dT%H:%M:%SZ', {0}, 'unixepoch')",
                           "INTEGER PRIMARY KEY", "", shown};
    return d;
}

std::string base_schema_sql(const Dialect& d) {
    return fmt::format(fmt::runtime(base_schema_text), fmt::arg("key", d.key),
                       fmt::arg("integer", d.integer), fmt::arg("real", d.real),
                       fmt::arg("bytes", d.bytes));
}

std::string tags_text(const std::vector<ColumnView>& columns) {
    std::string text;
    for (const ColumnView& c : columns) {
        text += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", c.address, c.name, c.unit,
                            kind_word(c.kind), c.bit, c.scale, c.offset, c.decimals);
    }
    return text;
}

ValueKind kind_of_word(std::string_view word) {
    for (const ValueKind k : {ValueKind::word_unsigned, ValueKind::word_signed,
                              ValueKind::floating, ValueKind::bit}) {
        if (kind_word(k) == word) {
            return k;
        }
    }
    return ValueKind::word_unsigned;
}

std::string rows_table_name(std::int64_t set) {
    return fmt::format("rows_{}", set);
}

std::string set_view_name(std::int64_t set) {
    return fmt::format("set_{}_values", set);
}

std::string rows_table_sql(const Dialect& d, std::int64_t set,
                           const std::vector<ColumnView>& columns) {
    const std::string table = rows_table_name(set);
    std::string sql = fmt::format("CREATE TABLE {} (", table);
    if (!d.row_key.empty()) {
        sql += fmt::format("row_key {}, ", d.row_key);
    }
    sql += fmt::format("log {0} NOT NULL, record {0} NOT NULL, time {0} NOT NULL, "
                       "in_second {0} NOT NULL",
                       d.integer);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        sql += fmt::format(", {} {}", column_name(i),
                           columns[i].kind == ValueKind::floating ? d.float_column : d.integer);
    }
    sql += d.row_key.empty() ? ", PRIMARY KEY (log, record));\n" : ");\n";
    sql += fmt::format("CREATE INDEX {0}_time ON {0} (time);\n", table);
    return sql;
}

std::string engineering_value_sql(const Dialect& d, const ValueTerms& t) {
    const std::string typed = typed_value(t.raw, t.type, t.bit);
    std::string v = typed;
    if (t.scale != "1" || t.offset != "0") {
        v = fmt::format("({} * {} + {})", typed, t.scale, t.offset);
        if (t.from_table) {
            // An unscaled value as it is: a float's -0.0 stays.
            v = fmt::format("(CASE WHEN {} = 1 AND {} = 0 THEN {} ELSE {} END)", t.scale,
                            t.offset, typed, v);
        }
    }
    // Without decimals, a word's value as the exports show it (15 significant
    // digits).
    std::string shown = v;
    if (t.from_table || (t.type != "'float'" && v != typed)) {
        shown = fmt::format(fmt::runtime(d.shown_word), v);
        if (t.from_table) {
            shown = fmt::format("(CASE WHEN {} = 'float' OR ({} = 1 AND {} = 0) THEN {} ELSE {} END)",
                                t.type, t.scale, t.offset, v, shown);
        }
    }
    if (t.decimals == "NULL") {
        return shown;
    }
    // The exports' rounding rule (round_decimals()), in SQL.
    std::string power = "(CASE " + t.decimals;
    for (int k = 0; k <= max_decimals; ++k) {
        power += fmt::format(" WHEN {} THEN {}", k, sql_number(power_of_ten(k)));
    }
    power += " END)";
    const std::string rounded = rounding_sql_terms(v, power, t.offset);
    if (t.decimals.find_first_not_of("0123456789") == std::string::npos) {
        return rounded;
    }
    return fmt::format("(CASE WHEN {1} IS NULL THEN {0} ELSE {2} END)", shown, t.decimals, rounded);
}

std::string set_view_sql(const Dialect& d, std::int64_t set,
                         const std::vector<ColumnView>& columns) {
    ColumnViews views;
    views.columns = columns;
    const std::vector<std::string> names =
        unique_names(view_names(views), {"log", "record", "time", "time_utc", "in_second"});
    std::string sql = fmt::format("CREATE VIEW {} AS SELECT log, record, time, {} AS time_utc, "
                                  "in_second",
                                  set_view_name(set), fmt::format(fmt::runtime(d.utc_text), "time"));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        sql += fmt::format(", {} AS {}", engineering_value_sql(d, literal_terms(columns[i], i)),
                           quote_identifier(names[i]));
    }
    return sql + fmt::format(" FROM {}", rows_table_name(set));
}

std::vector<std::string> long_view_sql(const Dialect& d, const std::vector<std::int64_t>& sets,
                                       const std::vector<std::size_t>& widths) {
    std::string sql = "CREATE VIEW tag_values AS ";
    const std::string utc = fmt::format(fmt::runtime(d.utc_text), "r.time");
    for (std::size_t k = 0; k < sets.size(); ++k) {
        std::string raw = "(CASE c.position";
        for (std::size_t i = 0; i < widths[k]; ++i) {
            raw += fmt::format(" WHEN {} THEN r.{}", i, column_name(i));
        }
        raw += " END)";
        const std::string value =
            engineering_value_sql(d, {widths[k] ? raw : "NULL", "c.type", "c.bit", "c.scale",
                                      "c.\"offset\"", "c.decimals", true});
        sql += fmt::format("{}SELECT r.time AS time, {} AS time_utc, r.log AS log, r.record AS "
                           "record, r.in_second AS in_second, c.column_set AS column_set, "
                           "c.address AS address, c.name AS name, c.unit AS unit, {} AS value "
                           "FROM set_columns c JOIN {} r ON c.column_set = {}",
                           k ? " UNION ALL " : "", utc, value, rows_table_name(sets[k]), sets[k]);
    }
    if (sets.empty()) {
        sql += "SELECT 0 AS time, '' AS time_utc, 0 AS log, 0 AS record, 0 AS in_second, "
               "0 AS column_set, '' AS address, '' AS name, '' AS unit, 0.0 AS value "
               "FROM set_columns WHERE 1 = 0";
    }
    return {"DROP VIEW IF EXISTS tag_values", sql};
}

} // namespace snaplog::cli
