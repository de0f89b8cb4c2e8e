// The collector's schema as one SQL text with the dialect's words put in.
#include "store/schema.h"

#include "shared/text.h"
#include "store/sqlite_db.h"

#include <fmt/core.h>
#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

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
    made {integer} NOT NULL{set_unique}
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
    last_in_second {integer} NOT NULL{log_unique}
);
CREATE TABLE gaps (
    log {integer} NOT NULL REFERENCES logs (id),
    first_missing {integer} NOT NULL,
    end_missing {integer},
    noticed {integer} NOT NULL
);
)sql";

// The number is the column's position in the whole set, not in its part: when a second part starts
// at column 1000, its first column is c1000. Names therefore do not repeat between the parts of a
// set, and rollup_values_sql can join parts without renaming.
std::string column_name(std::size_t i) {
    return fmt::format("c{}", i);
}

// The stored value of a column, as its type reads it, before scaling.
std::string typed_value(const std::string& raw, const std::string& type, const std::string& bit) {
    // Keeps the low 16 bits, so a word reads as 0 to 65535 however its sign was stored: -1 & 65535
    // is 65535.
    const std::string word = fmt::format("({} & 65535)", raw);
    const std::string bit_value = fmt::format("(({} >> {}) & 1)", raw, bit);
    // Two's complement from the masked word: 65535 becomes -1, 32768 becomes -32768, and 32767
    // stays.
    const std::string signed_word =
        fmt::format("(CASE WHEN {0} >= 32768 THEN {0} - 65536 ELSE {0} END)", word);
    // The type is SQL text, quotes included. A literal such as 'float' is decided here and leaves
    // a short expression; other text, such as a column's name, goes on to the CASE below, which
    // decides for each row.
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
    // A type word that is none of the three named reads as unsigned, the same fallback as
    // kind_of_word.
    return fmt::format("(CASE {} WHEN 'float' THEN {} WHEN 'bit' THEN {} WHEN 'signed' THEN {} "
                       "ELSE {} END)",
                       type, raw, bit_value, signed_word, word);
}

// A literal double that is one in either dialect (PostgreSQL reads a
// decimal literal as numeric).
std::string double_literal(double v) {
    return "CAST(" + sql_number(v) + " AS DOUBLE PRECISION)";
}

// An unscaled column gets exactly the texts "1" and "0", which engineering_value_sql compares as
// strings to leave the arithmetic out. Writing them as double literals would bring back the
// multiplication and the 15-digit step. Missing decimals and the bit of a column that is no bit
// become the word NULL.
ValueTerms literal_terms(const ColumnView& c, std::size_t i) {
    return {column_name(i),
            sql_text(kind_word(c.kind)),
            c.kind == ValueKind::bit ? std::to_string(c.bit) : "NULL",
            c.unscaled() ? "1" : double_literal(c.scale),
            c.unscaled() ? "0" : double_literal(c.offset),
            c.decimals >= 0 ? std::to_string(c.decimals) : "NULL"};
}

} // namespace

// Doubles each single quote, so it's becomes 'it''s'. A backslash passes unchanged, which is right
// for SQLite and for PostgreSQL with standard_conforming_strings on, its default.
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

// The values are given by place, so their order has to follow the fields of Dialect. shown is made
// with "{0}" as its argument, which leaves a format string that engineering_value_sql fills with
// each value. The 1995 comes from 2000 less five: row_key, log, record, time and in_second in a
// table; log, record, time, ts and time_utc in a view.
const Dialect& sqlite_dialect() noexcept {
    static const std::string shown = shown_value_sql("{0}");
    static const Dialect d{"INTEGER PRIMARY KEY",
                           "INTEGER",
                           "REAL",
                           "BLOB",
                           "strftime('%Y-%m-%dT%H:%M:%SZ', {0}, 'unixepoch')",
                           "INTEGER PRIMARY KEY",
                           "",
                           shown,
                           "strftime('%Y-%m-%dT%H:%M:%SZ', {0}time, 'unixepoch')",
                           "TEXT",
                           // 2,000 columns a table, a view and a result;
                           // five are the keys.
                           1995,
                           ",\n    UNIQUE (address_block, tags)",
                           ",\n    UNIQUE (identity, generation)"};
    return d;
}

// The unique constraints go straight after the last column's definition, so a dialect's text has
// to bring its own leading comma, as SQLite's does.
std::string base_schema_sql(const Dialect& d) {
    return fmt::format(fmt::runtime(base_schema_text), fmt::arg("key", d.key),
                       fmt::arg("integer", d.integer), fmt::arg("real", d.real),
                       fmt::arg("bytes", d.bytes), fmt::arg("set_unique", d.set_unique),
                       fmt::arg("log_unique", d.log_unique));
}

// One line per column, in column order, with tabs between the fields; the same columns in another
// order give another text. A change of the fields or of how numbers print would make texts stored
// earlier differ from new ones for the same columns.
std::string tags_text(const std::vector<ColumnView>& columns) {
    std::string text;
    for (const ColumnView& c : columns) {
        text += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", c.address, c.name, c.unit,
                            kind_word(c.kind), c.bit, c.scale, c.offset, c.decimals);
    }
    return text;
}

// The inverse of kind_word, by trying each kind. A word that matches none reads as unsigned, like
// the ELSE of the CASE in typed_value.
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

// The first part has the plain name, so a set in one table is named as if there were no parts.
// Later parts count from 2: part 1 of set 7 is set_7_2_values.
std::string part_view_name(std::int64_t set, std::size_t part) {
    return part == 0 ? set_view_name(set) : fmt::format("set_{}_{}_values", set, part + 1);
}

namespace {

std::string part_table_name(std::int64_t set, std::size_t part) {
    return part == 0 ? rows_table_name(set) : fmt::format("rows_{}_{}", set, part + 1);
}

// The tables' names with single spaces between them: set 7 in three parts gives "rows_7 rows_7_2
// rows_7_3". rows_parts counts the spaces and compares the whole text, so the form must not change
// for sets already stored.
std::string parts_text(std::int64_t set, std::size_t parts) {
    std::string text;
    for (std::size_t k = 0; k < parts; ++k) {
        text += (k ? " " : "") + part_table_name(set, k);
    }
    return text;
}

} // namespace

// Rounds the number of parts up: with 1995 columns a part, 1995 columns need one part and 2000
// need two. A dialect with part_columns 0 does not split, and a set without columns still gets one
// table for its keys.
std::string rows_table_text(const Dialect& d, std::int64_t set, std::size_t columns) {
    const std::size_t parts =
        d.part_columns == 0 ? 1 : std::max<std::size_t>(1, (columns + d.part_columns - 1) / d.part_columns);
    return parts_text(set, parts);
}

// The number of parts is read from the stored text and not worked out from the dialect's limit, so
// a set keeps the layout it was made with even if that limit changes later.
std::vector<RowsPart> rows_parts(std::int64_t set, std::size_t columns, std::string_view text) {
    const std::size_t parts = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1;
    // The count is checked first, so a text with very many spaces is refused before names are
    // built to compare with it. An empty text counts as one part and then fails the comparison.
    if (parts > std::max<std::size_t>(1, columns) || text != parts_text(set, parts)) {
        throw std::runtime_error(fmt::format("column set {} of {} columns names its rows tables "
                                             "\"{}\", which this snaplog does not know",
                                             set, columns, text));
    }
    // Columns are spread evenly, not filled up to the limit: 2000 in two parts gives 0 to 999 and
    // 1000 to 1999. With the part count of rows_table_text this width cannot pass part_columns.
    // The min() calls keep the last parts inside the set: 5 columns in 4 parts give widths 2, 2, 1
    // and 0.
    const std::size_t width = (columns + parts - 1) / parts;
    std::vector<RowsPart> out;
    for (std::size_t k = 0; k < parts; ++k) {
        out.push_back({part_table_name(set, k), std::min(columns, k * width),
                       std::min(columns, (k + 1) * width)});
    }
    return out;
}

// Takes the columns of the whole set, since the part's first and end index into it. The key
// columns are repeated in each part's table; rollup_values_sql joins the parts on log and record.
// The result is two statements, so it has to run where several are accepted.
std::string rows_table_sql(const Dialect& d, const RowsPart& part,
                           const std::vector<ColumnView>& columns) {
    const std::string& table = part.table;
    std::string sql = fmt::format("CREATE TABLE {} (", table);
    if (!d.row_key.empty()) {
        sql += fmt::format("row_key {}, ", d.row_key);
    }
    sql += fmt::format("log {0} NOT NULL, record {0} NOT NULL, time {0} NOT NULL, "
                       "in_second {0} NOT NULL",
                       d.integer);
    for (std::size_t i = part.first; i < part.end; ++i) {
        sql += fmt::format(", {} {}", column_name(i),
                           columns[i].kind == ValueKind::floating ? d.float_column : d.integer);
    }
    // Without a row_key of the dialect's own, log and record together are the primary key.
    sql += d.row_key.empty() ? ", PRIMARY KEY (log, record));\n" : ");\n";
    sql += fmt::format("CREATE INDEX {0}_time ON {0} (time);\n", table);
    return sql;
}

// Builds the value in steps: the raw column read by its type, then scaled, then either cut to the
// digits shown or rounded to its decimals. Terms that are literals settle the choices here and
// keep the SQL short; terms that come from a table (from_table) carry the same choices into the
// SQL as CASEs.
std::string engineering_value_sql(const Dialect& d, const ValueTerms& t) {
    const std::string typed = typed_value(t.raw, t.type, t.bit);
    std::string v = typed;
    // A comparison of texts, not of numbers: just the exact "1" and "0" of an unscaled column skip
    // the arithmetic.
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
    // v differs from typed just when scaling was put in, so an unscaled word or bit and a literal
    // float keep their value without the 15-digit step.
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
    // Turns the decimals into their power of ten, 2 into 100. A number outside 0 to max_decimals
    // matches no WHEN, and the power is then NULL. The rounding below starts from v and not from
    // shown, so a value is not cut to 15 digits first.
    for (int k = 0; k <= max_decimals; ++k) {
        power += fmt::format(" WHEN {} THEN {}", k, sql_number(power_of_ten(k)));
    }
    power += " END)";
    const std::string rounded = rounding_sql_terms(v, power, t.offset);
    // Digits alone mean a literal, which cannot be NULL. Other text is read for each row, and
    // there a NULL falls back to the unrounded form.
    if (t.decimals.find_first_not_of("0123456789") == std::string::npos) {
        return rounded;
    }
    return fmt::format("(CASE WHEN {1} IS NULL THEN {0} ELSE {2} END)", shown, t.decimals, rounded);
}

namespace {

// The names the views give their own columns; a tag of one of these names
// gets a suffix.
const std::vector<std::string>& view_key_names() {
    // These have to stay the names that view_keys gives; a key missing here could clash with a tag
    // of the same name and the view would not be made.
    static const std::vector<std::string> names{"log", "record", "time", "ts", "time_utc"};
    return names;
}

// The engineering value of column i of a rows table as its SQL type says
// what it is: an integer for a bit and for a word with scale 1, offset 0 and
// no decimals, a double for every other (a scaled word, a float).
std::string typed_engineering_value(const Dialect& d, const ColumnView& c, std::size_t i,
                                    bool as_double) {
    const std::string v = engineering_value_sql(d, literal_terms(c, i));
    // Whole values lie between -32768 and 65535, so INT4 holds them. as_double overrides this
    // where columns of different kinds have to share one type, as in tag_values and the rollups.
    const bool whole = c.kind != ValueKind::floating && c.unscaled() && c.decimals < 0;
    if (whole && !as_double) {
        return fmt::format("CAST({} AS INT4)", v);
    }
    return fmt::format("CAST({} AS DOUBLE PRECISION)", v);
}

// The key columns every view starts with, of a rows table.
std::string view_keys(const Dialect& d) {
    // The timestamp pattern takes a table prefix, empty here and "p0." in rollup_values_sql; the
    // UTC pattern takes the time expression itself.
    return fmt::format("log, record, time, {} AS ts, {} AS time_utc",
                       fmt::format(fmt::runtime(d.timestamp), ""),
                       fmt::format(fmt::runtime(d.utc_text), "time"));
}

} // namespace

std::vector<std::string> set_view_column_names(const std::vector<ColumnView>& columns) {
    ColumnViews views;
    views.columns = columns;
    return unique_names(view_names(views), view_key_names());
}

std::vector<std::string> set_view_sql(const Dialect& d, std::int64_t set,
                                      const std::vector<ColumnView>& columns,
                                      const std::vector<RowsPart>& parts) {
    // Names are made unique over the whole set before it is split, so a tag's name does not depend
    // on the part it falls in.
    const std::vector<std::string> names = set_view_column_names(columns);
    std::vector<std::string> out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        std::string sql =
            fmt::format("CREATE VIEW {} AS SELECT {}", part_view_name(set, k), view_keys(d));
        for (std::size_t i = parts[k].first; i < parts[k].end; ++i) {
            sql += fmt::format(", {} AS {}", typed_engineering_value(d, columns[i], i, false),
                               quote_identifier(names[i]));
        }
        out.push_back(sql + fmt::format(" FROM {}", parts[k].table));
    }
    return out;
}

std::string set_view_sql(const Dialect& d, std::int64_t set,
                         const std::vector<ColumnView>& columns) {
    // For a set held in one table: a single part that covers every column.
    return set_view_sql(d, set, columns, {{rows_table_name(set), 0, columns.size()}}).front();
}

namespace {

// {table}, {view}, {integer}, {real}, {ts} (the SQL of the bucket's
// timestamp) and {options} (the table's). The key is the only index: a
// tag's buckets are read by it, and retention, hourly, scans.
constexpr std::string_view rollup_table_text = R"sql(
CREATE TABLE {table} (
    column_set {integer} NOT NULL,
    position INTEGER NOT NULL,
    bucket {integer} NOT NULL,
    count {integer} NOT NULL,
    min {real},
    max {real},
    sum {real},
    first {real},
    first_time {integer},
    first_log {integer},
    first_record {integer},
    last {real},
    last_time {integer},
    last_log {integer},
    last_record {integer},
    PRIMARY KEY (column_set, position, bucket)
){options};
CREATE VIEW {view} AS SELECT r.column_set AS column_set, c.address AS address, c.name AS name,
    c.unit AS unit, r.bucket AS bucket, {ts} AS ts, r.count AS count, r.min AS min,
    r.max AS max, r.sum / r.count AS mean, r.first AS first, r.first_time AS first_time,
    r.last AS last, r.last_time AS last_time
    FROM {table} r JOIN set_columns c ON c.column_set = r.column_set AND c.position = r.position;
)sql";

} // namespace

std::string rollup_schema_sql(const Dialect& d, std::string_view bucket_ts,
                              std::string_view table_options) {
    // Any left of an earlier try go first: the rollups are made from the rows.
    std::string sql;
    // Views go before their tables, because PostgreSQL refuses to drop a table that a view still
    // uses.
    for (const RollupTable& t : rollup_tables) {
        sql += fmt::format("DROP VIEW IF EXISTS {};\nDROP TABLE IF EXISTS {};\n", t.view, t.table);
    }
    // The view's mean divides by count, which relies on RollupAccumulator::rows() leaving out
    // buckets without values.
    for (const RollupTable& t : rollup_tables) {
        sql += fmt::format(fmt::runtime(rollup_table_text), fmt::arg("table", t.table),
                           fmt::arg("view", t.view), fmt::arg("integer", d.integer),
                           fmt::arg("real", d.real), fmt::arg("options", table_options),
                           fmt::arg("ts", fmt::format(fmt::runtime(bucket_ts), "r.bucket")));
    }
    return sql;
}

// Gives time, log and record, then one double for each of the positions in the order asked, so a
// reader can match result columns to positions by place. The rows come in no set order. A position
// outside the set throws from at().
std::string rollup_values_sql(const Dialect& d, std::int64_t set,
                              const std::vector<ColumnView>& columns,
                              const std::vector<std::size_t>& positions,
                              const std::vector<RowsPart>& parts) {
    std::string sql = "SELECT time, log, record";
    for (const std::size_t i : positions) {
        sql += ", " + typed_engineering_value(d, columns.at(i), i, true);
    }
    if (parts.size() <= 1) {
        return sql + fmt::format(" FROM {}", rows_table_name(set));
    }
    // The first part's keys and the columns of `positions` from the parts
    // that hold them, joined on the record's key; a part that holds none of
    // them is not read.
    const auto part_of = [&](std::size_t i) {
        // A position that no part holds gives parts.size(), and used.at() below then throws before
        // wrong SQL is made.
        return static_cast<std::size_t>(
            std::find_if(parts.begin(), parts.end(),
                         [&](const RowsPart& p) { return i >= p.first && i < p.end; }) -
            parts.begin());
    };
    std::vector<bool> used(parts.size(), false);
    // The first part supplies the keys, so it is read even when it holds none of the positions.
    used[0] = true;
    std::string from = "SELECT ";
    if (!d.row_key.empty()) {
        from += "p0.row_key, ";
    }
    // The outer SELECT does not use row_key or ts; they are there so that a condition put behind
    // this text can name them.
    from += fmt::format("p0.log, p0.record, p0.time, {} AS ts",
                        fmt::format(fmt::runtime(d.timestamp), "p0."));
    for (const std::size_t i : positions) {
        const std::size_t k = part_of(i);
        used.at(k) = true;
        from += fmt::format(", p{}.{}", k, column_name(i));
    }
    from += fmt::format(" FROM {} AS p0", parts.front().table);
    for (std::size_t k = 1; k < parts.size(); ++k) {
        if (used[k]) {
            // An inner join: a record counts only when each joined part has its row, so the parts
            // of a record have to be written together.
            from += fmt::format(
                " JOIN {0} AS p{1} ON p{1}.log = p0.log AND p{1}.record = p0.record",
                parts[k].table, k);
        }
    }
    return sql + fmt::format(" FROM ({}) AS wide_rows", from);
}

std::vector<std::vector<std::size_t>> rollup_value_groups(const Dialect& d,
                                                          const std::vector<std::size_t>& positions,
                                                          std::size_t parts) {
    // With one part no join is needed, so the positions stay together. Returning on an empty list
    // also keeps the division by groups below from dividing by zero.
    if (parts <= 1 || positions.empty()) {
        return {positions};
    }
    // As even as they come, none wider than a part nor than 1,000 columns.
    const std::size_t most = std::max<std::size_t>(1, std::min<std::size_t>(d.part_columns, 1000));
    // Rounds up twice to even out the groups: 2100 positions with at most 1000 each need 3 groups,
    // of 700 each, and not 1000, 1000 and 100.
    const std::size_t groups = (positions.size() + most - 1) / most;
    const std::size_t per = (positions.size() + groups - 1) / groups;
    std::vector<std::vector<std::size_t>> out;
    for (std::size_t at = 0; at < positions.size(); at += per) {
        out.emplace_back(positions.begin() + static_cast<std::ptrdiff_t>(at),
                         positions.begin() +
                             static_cast<std::ptrdiff_t>(std::min(positions.size(), at + per)));
    }
    return out;
}

// The source has to give the fifteen columns in the order listed. least and greatest are the
// dialect's two-argument functions: min and max in SQLite, LEAST and GREATEST in PostgreSQL.
// Counts and sums are added, so merging the same rows a second time would count them twice.
std::string rollup_merge_sql(std::string_view table, std::string_view source,
                             std::string_view least, std::string_view greatest) {
    // The earlier (later) of the row's and the new one's first (last): the
    // new one's when its place is before (after) the row's.
    const auto pick = [&](std::string_view end, std::string_view order) {
        std::string out;
        // The value and the three parts of its place move together under one condition. SQL reads
        // the old row on every right-hand side of SET, so changing first_time does not disturb the
        // comparisons after it. Against a stored first at (100, 1, 5), a new one at (100, 1, 3)
        // wins; an equal place leaves the stored one.
        for (const char* column : {"", "_time", "_log", "_record"}) {
            out += fmt::format(", {1}{2} = CASE WHEN (excluded.{1}_time, excluded.{1}_log, "
                               "excluded.{1}_record) {3} ({0}.{1}_time, {0}.{1}_log, "
                               "{0}.{1}_record) THEN excluded.{1}{2} ELSE {0}.{1}{2} END",
                               table, end, column, order);
        }
        return out;
    };
    return fmt::format(
        "INSERT INTO {0} (column_set, position, bucket, count, min, max, sum, first, first_time, "
        "first_log, first_record, last, last_time, last_log, last_record) {1} "
        "ON CONFLICT (column_set, position, bucket) DO UPDATE SET count = {0}.count + "
        "excluded.count, min = {2}({0}.min, excluded.min), max = {3}({0}.max, excluded.max), "
        "sum = {0}.sum + excluded.sum{4}{5}",
        table, source, least, greatest, pick("first", "<"), pick("last", ">"));
}

std::vector<std::string> long_view_sql(const Dialect& d, const std::vector<StoredSet>& sets) {
    // One SELECT per column of every set, each reading its one column, with
    // its tag as literals: a query for one name keeps only the SELECTs of
    // that name (a literal compared to a literal is decided before any row
    // is read).
    std::vector<std::string> parts;
    for (const StoredSet& set : sets) {
        std::size_t part = 0;
        for (std::size_t i = 0; i < set.columns.size(); ++i) {
            const ColumnView& c = set.columns[i];
            // Parts come in column order, so the index only moves forward; the loop also steps
            // over a part without columns.
            while (part + 1 < set.parts.size() && i >= set.parts[part].end) {
                ++part;
            }
            const std::string table =
                set.parts.empty() ? rows_table_name(set.id) : set.parts[part].table;
            parts.push_back(fmt::format(
                "SELECT {}, {} AS column_set, {} AS address, {} AS name, {} AS unit, {} AS value "
                "FROM {}",
                view_keys(d), set.id, sql_text(c.address), sql_text(c.name), sql_text(c.unit),
                typed_engineering_value(d, c, i, true), table));
        }
    }
    // A view needs at least one SELECT. This one has the same column names and gives no rows, so
    // queries on tag_values work before the first column set exists.
    if (parts.empty()) {
        parts.push_back(fmt::format(
            "SELECT 0 AS log, 0 AS record, 0 AS time, CAST(NULL AS {}) AS ts, '' AS time_utc, "
            "0 AS column_set, '' AS address, '' AS name, '' AS unit, "
            "CAST(NULL AS DOUBLE PRECISION) AS value FROM set_columns WHERE 1 = 0",
            d.timestamp_type));
    }
    // SQLite takes at most 500 SELECTs in one compound: groups of at most
    // 400, each a subquery, as often as it takes.
    constexpr std::size_t group = 400;
    // 900 SELECTs become 3 subqueries of 400, 400 and 100. 160,001 become 401, still too many, so
    // a second pass makes them 2. The aliases start again from part_0 in each pass, which does no
    // harm as each level has its own scope.
    while (parts.size() > group) {
        std::vector<std::string> groups;
        for (std::size_t k = 0; k < parts.size(); k += group) {
            std::string g = "SELECT * FROM (";
            for (std::size_t j = k; j < std::min(parts.size(), k + group); ++j) {
                g += (j > k ? " UNION ALL " : "") + parts[j];
            }
            // An alias, which PostgreSQL wants of every subquery in FROM.
            groups.push_back(g + fmt::format(") AS part_{}", k / group));
        }
        parts = std::move(groups);
    }
    std::string sql = "CREATE VIEW tag_values AS ";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        sql += (k ? " UNION ALL " : "") + parts[k];
    }
    // Two statements to run in this order: the old view has to go before one of the same name can
    // be made.
    return {"DROP VIEW IF EXISTS tag_values", sql};
}

} // namespace snaplog::cli
