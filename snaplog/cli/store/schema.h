// The collector's database schema, as SQL text that every backend shares: the
// few words that differ between SQL dialects (the key column, the byte and
// real types, the time as text) come from a Dialect, the rest is one text.
//
// Tables (the schema's version is in collect_schema):
//   collect_schema  one row: the schema's version
//   column_sets     one row per distinct column set (address texts and tags)
//   set_columns     one row per column of a set: address, tag name, unit,
//                   type, bit, scale, offset, decimals, and its rows column
//   logs            one row per log: identity, generation, column set, where it
//                   was first found, and its position (the next record number)
//   gaps            records seen in a log but not stored before it was replaced
//   rows_N          the records of column set N: (SQLite: row_key,) log,
//                   record, time, in_second, then c0, c1, ... the stored values
//                   (words as stored, floats as their value: float_value())
//   rows_N_2, ...   a set wider than one table may be (Dialect::part_columns
//                   values: a database's column limit less the key columns,
//                   and in PostgreSQL a row within a page) is spread over
//                   parts: rows_N, rows_N_2, rows_N_3, ..., every part keyed
//                   alike and holding the same records, part k the columns
//                   c[(k-1)W] .. c[kW-1] (the names are the set's own), with
//                   W = ceil(columns / parts) and parts = ceil(columns /
//                   part_columns). column_sets.rows_table names the parts,
//                   space-separated ("rows_N" alone for a set of one table,
//                   as every set was before); a reader takes the split from
//                   that text and the column count, never from the limit, so
//                   a set stored in one table is read as one whatever the
//                   limit is now. The parts of one record are written in one
//                   transaction and dropped in one.
// Why parts and not a narrow form (one row per value): a set's rows keep the
// shape and the cost of a narrow set's (one row per record and part, the
// values typed), the views stay one SELECT of one table per part or column,
// and a set that fits is stored exactly as before.
// Views (a record is keyed by (log, record); ts is a timestamp):
//   set_N_values    the engineering values of set N, one column per tag name;
//                   of a set in parts, the values of part 1, and
//                   set_N_2_values, ... those of the other parts (a view has
//                   the same column limit as a table)
//   tag_values      one row per value: log, record, time, ts, time_utc,
//                   column_set, address, name, unit, value (every set, every
//                   column)
// Rollups (one row per column and bucket of a minute or an hour; see
// rollups.h for what they summarise):
//   rollup_minutes  column_set, position, bucket (its first second), count,
//   rollup_hours    min, max, sum, first, first_time, first_log,
//                   first_record, last, last_time, last_log, last_record
//   tag_minutes     the rollups by tag: column_set, address, name, unit,
//   tag_hours       bucket, ts, count, min, max, mean, first, first_time,
//                   last, last_time
#pragma once

#include "snaplog/column_view.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace snaplog::cli {

// The version this build writes and reads. A database of an older version is
// migrated; a newer or unknown one is refused. Version 1 kept a float as its
// exact binary value; 2 keeps its value (float_value()), and its views round
// that by the one rule; 3 lets a gap's end_missing be NULL (an unknown number
// of records missing); 4 has the same tables, and views with a timestamp,
// values of a type that says what they are, and one SELECT per column; 5
// adds the rollups of a minute and of an hour, kept with the rows.
inline constexpr int collect_schema_version = 5;

// What differs between SQL dialects.
struct Dialect {
    std::string_view key;     // an auto-numbered 64-bit primary key column's type
    std::string_view integer; // a 64-bit integer
    std::string_view real;    // a double
    std::string_view bytes;   // a byte string
    // The SQL of the UTC time text "YYYY-MM-DDThh:mm:ssZ" of seconds since
    // 1970 in column `{0}`.
    std::string_view utc_text;
    // The rows tables' key. Empty: PRIMARY KEY (log, record). Otherwise the
    // type of a first column row_key that is the key, holding
    // log x row_key_log_factor + record (SQLite: the rowid, which spares the
    // table an index of its own).
    std::string_view row_key;
    // A float column's type in the rows tables, which keeps -0.0 (SQLite: no
    // type, as REAL affinity stores a whole real as an integer).
    std::string_view float_column;
    // The SQL of the double of the text a scaled word's value shows without
    // decimals (15 significant digits) from its double in `{0}` (SQLite:
    // shown_value_sql()).
    std::string_view shown_word;
    // The SQL of the views' timestamp `ts` of a row of a rows table whose
    // columns are prefixed with `{0}` (PostgreSQL: the rows' own ts, the
    // partition key, so that a range of ts reads only its partitions;
    // SQLite: the UTC time text), and its type.
    std::string_view timestamp;
    std::string_view timestamp_type;
    // The most value columns a new rows table (and a view of it) holds: a
    // wider set is made in parts.
    std::size_t part_columns = 0;
    // The table constraints that keep column_sets (address_block, tags) and
    // logs (identity, generation) unique, each after a ",\n" (PostgreSQL:
    // none, its keys are unique indexes of their hashes, as an index entry
    // of a wide log's texts would be too big).
    std::string_view set_unique;
    std::string_view log_unique;
};

// A part of a set's rows: its table and the columns [first, end) it holds.
struct RowsPart {
    std::string table;
    std::size_t first = 0;
    std::size_t end = 0;
};

// row_key = log x this + record: room for 2^40 records per log.
inline constexpr std::int64_t row_key_log_factor = std::int64_t{1} << 40;

// SQLite's words.
const Dialect& sqlite_dialect() noexcept;

// A text as an SQL string literal: in single quotes, each quote doubled.
std::string sql_text(std::string_view text);

// The fixed tables and their indexes, for a new database; one statement per
// ';'-ended line group.
std::string base_schema_sql(const Dialect& d);

// The name of the rows table of column set `set`: rows_N.
std::string rows_table_name(std::int64_t set);
// The name of the wide view of column set `set`: set_N_values.
std::string set_view_name(std::int64_t set);

// The column_sets.rows_table text of a new set of `columns` columns:
// "rows_N", or the names of its parts.
std::string rows_table_text(const Dialect& d, std::int64_t set, std::size_t columns);
// The parts of set `set` of `columns` columns whose column_sets.rows_table is
// `text` (one for "rows_N"). Throws std::runtime_error for a text that is not
// the names of 1 to `columns` parts of that set.
std::vector<RowsPart> rows_parts(std::int64_t set, std::size_t columns, std::string_view text);
// The view of part `part` (0: set_N_values; k: set_N_{k+1}_values).
std::string part_view_name(std::int64_t set, std::size_t part);

// CREATE TABLE of a part of a set and its time index, for the part's
// columns of `columns` (the set's).
std::string rows_table_sql(const Dialect& d, const RowsPart& part,
                           const std::vector<ColumnView>& columns);
// CREATE VIEW set_N_values: log, record, time, ts, time_utc, then one column
// per tag name (unique), the engineering value (an integer for a bit and an
// unscaled word without decimals, else a double). Of a set in parts: one
// view per part (part_view_name()), the names unique across the set.
std::vector<std::string> set_view_sql(const Dialect& d, std::int64_t set,
                                      const std::vector<ColumnView>& columns,
                                      const std::vector<RowsPart>& parts);
// A set of one table.
std::string set_view_sql(const Dialect& d, std::int64_t set, const std::vector<ColumnView>& columns);
// The names of set_N_values' tag columns, in the columns' order (of a set in
// parts, across its views).
std::vector<std::string> set_view_column_names(const std::vector<ColumnView>& columns);
// A column set as the long view needs it (no parts: rows_N alone).
struct StoredSet {
    std::int64_t id = 0;
    std::vector<ColumnView> columns;
    std::vector<RowsPart> parts;
};
// DROP and CREATE of the long view tag_values over the sets `sets`: one
// SELECT of one column per column of a set.
std::vector<std::string> long_view_sql(const Dialect& d, const std::vector<StoredSet>& sets);

// The two widths of the rollups: a table, its view, and its buckets' width
// in seconds.
struct RollupTable {
    std::string_view table;
    std::string_view view;
    std::uint32_t width;
};
inline constexpr RollupTable rollup_tables[] = {{"rollup_minutes", "tag_minutes", 60},
                                                {"rollup_hours", "tag_hours", 3600}};

// CREATE TABLE of the rollup tables and CREATE VIEW of their views; one
// statement per ';'-ended line group. `bucket_ts` is the SQL of the views'
// ts of a bucket's first second in column `{0}` (the dialect's type of ts);
// `table_options` follow each CREATE TABLE (SQLite: WITHOUT ROWID, the rows
// kept in the key's order, one tree and no rowid).
std::string rollup_schema_sql(const Dialect& d, std::string_view bucket_ts,
                              std::string_view table_options);
// SELECT time, log, record, then the engineering value of each column of
// set `set` at `positions` as a double (the expression of tag_values' value;
// NULL for a NaN), FROM its rows table (of a set in `parts`, its parts
// joined, as one table of the first part's keys): the caller adds the WHERE.
std::string rollup_values_sql(const Dialect& d, std::int64_t set,
                              const std::vector<ColumnView>& columns,
                              const std::vector<std::size_t>& positions,
                              const std::vector<RowsPart>& parts = {});
// `positions` in groups whose rollup_values_sql each stays well within the
// database's limits on a SELECT's columns: of a set in one table, one group
// (its SELECT is no wider than the table); of a set in `parts` > 1 parts,
// groups as even as they come of at most a part's width and 1,000 columns.
std::vector<std::vector<std::size_t>> rollup_value_groups(const Dialect& d,
                                                          const std::vector<std::size_t>& positions,
                                                          std::size_t parts);
// The upsert of one rollup row into `table`, its 14 values as parameters
// ?1..?14 (SQLite) or $1..$14 (`numbered` false: PostgreSQL's unnest of
// arrays in the same order), merged with the row there: counts and sums
// added, the least min and greatest max, the earlier first and the later
// last in the order (time, log, record). `least`/`greatest`: the dialect's
// two-argument min and max.
std::string rollup_merge_sql(std::string_view table, std::string_view source,
                             std::string_view least, std::string_view greatest);

// The SQL of an engineering value from a stored one. Each argument is an SQL
// expression: the stored value, the type text ('unsigned', 'signed', 'float',
// 'bit'), the bit, the scale, the offset, and the decimals (NULL: as stored).
// The tags of a column set as column_sets.tags holds them: one line per
// column, tab-separated: address, name, unit, type, bit, scale, offset,
// decimals. Two sets are equal when their address texts and this text are.
std::string tags_text(const std::vector<ColumnView>& columns);
// The value kind of a type text of set_columns.type ("unsigned" when unknown).
ValueKind kind_of_word(std::string_view word);

// `from_table`: the terms are columns of set_columns (the long view), not
// literals of one column; an unscaled column's scale is then 1 and its
// offset 0, and a literal unscaled column's are the texts "1" and "0".
struct ValueTerms {
    std::string raw, type, bit, scale, offset, decimals;
    bool from_table = false;
};
std::string engineering_value_sql(const Dialect& d, const ValueTerms& t);

} // namespace snaplog::cli
