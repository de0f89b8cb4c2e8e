// The collector's schema in PostgreSQL: the shared schema's tables in
// PostgreSQL's words, plus what PostgreSQL needs besides: round() and the
// bit operators on double precision of the shared SQL, SQLite's date() and
// unixepoch() for the documented query, the admin's functions that make the
// rows tables (partitioned by month on `ts`, the record's time as a
// timestamptz), their monthly partitions and the views (from set_columns
// and the shared SQL of a value, made into forms here) and drop old rows,
// and the grants of a collecting role (which creates nothing in the schema)
// and a reading one.
#pragma once

#include "store/schema.h"

#include <cstdint>
#include <string_view>
#include <string>
#include <vector>

namespace snaplog::cli {

// PostgreSQL's words.
const Dialect& postgresql_dialect() noexcept;

// The shared view SQL `sql` as PostgreSQL must read it: every
// CAST(x AS INTEGER), which SQLite truncates toward zero but PostgreSQL
// rounds (and holds in 32 bits), becomes trunc(x). Never fails.
std::string postgresql_view_sql(const std::string& sql);

// The fixed tables, the helper functions, the admin's functions and an
// empty tag_values view, for a new database.
std::string postgresql_base_schema_sql();

// The rollup tables and their views (part of the base schema).
std::string postgresql_rollup_schema_sql();

// The helper functions and the admin's functions that make rows tables,
// partitions and views and drop old rows for a collecting role (see
// pg_schema.cpp), made or brought up to date (CREATE OR REPLACE): part of
// the base schema, and run again by --init-db.
std::string postgresql_definer_sql();

// The type of a rows table's column for `column`, as
// collect_add_rows_table() takes it.
std::string_view postgresql_column_type(const ColumnView& column) noexcept;

// The unique indexes of column_sets and logs, made or brought up to date:
// part of the base schema, and run again by --init-db.
std::string postgresql_identity_keys_sql();

// A month as year x 12 + month - 1 (0-based), of seconds since 1970 UTC.
std::int64_t month_of(std::int64_t unix_seconds) noexcept;
// The partition of set `set` for `month`: rows_N_pYYYYMM.
std::string partition_name(std::int64_t set, std::int64_t month);

// The grants that let `role` (an SQL identifier, quoted here) collect: see
// docs/postgresql.md.
std::string postgresql_grants_sql(const std::string& role);
// The grants that let `role` keep the rollups (part of
// postgresql_grants_sql): SELECT, INSERT and UPDATE on the rollup tables, and
// their retention's function.
std::string postgresql_rollup_grants_sql(const std::string& role);
// The grants that let `role` read every table and view, also those made
// later (default privileges of the admin, who owns the rows tables).
std::string postgresql_read_grants_sql(const std::string& role);

} // namespace snaplog::cli
