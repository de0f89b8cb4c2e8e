// The collector's schema in PostgreSQL: the shared schema's tables and views
// in PostgreSQL's words, plus what PostgreSQL needs besides: round() and the
// bit operators on double precision that the shared view SQL uses, SQLite's
// date() and unixepoch() for the documented query, rows
// tables partitioned by month on `ts` (the record's time as a timestamptz),
// their monthly partitions, and the grants of a collecting role.
#pragma once

#include "store/schema.h"

#include <cstdint>
#include <string>
#include <vector>

namespace snaplog::cli {

// PostgreSQL's words.
const Dialect& postgresql_dialect() noexcept;

// The shared view SQL `sql` as PostgreSQL must read it: every
// CAST(x AS INTEGER), which SQLite truncates toward zero but PostgreSQL
// rounds (and holds in 32 bits), becomes trunc(x). Never fails.
std::string postgresql_view_sql(const std::string& sql);

// The fixed tables, the helper functions and an empty tag_values view, for a
// new database.
std::string postgresql_base_schema_sql();

// CREATE TABLE rows_N partitioned by range of ts (or, for a hypertable, not
// partitioned: TimescaleDB makes its chunks), its key (log, record, ts) and
// its time index. A record's time never changes, so (log, record, ts) is as
// unique as (log, record): the same record sent twice lands in the same
// partition and violates the key there.
std::string postgresql_rows_table_sql(std::int64_t set, const std::vector<ColumnView>& columns,
                                      bool hypertable = false);
// Makes rows_N a TimescaleDB hypertable of monthly chunks.
std::string hypertable_sql(std::int64_t set);

// A month as year x 12 + month - 1 (0-based), of seconds since 1970 UTC.
std::int64_t month_of(std::int64_t unix_seconds) noexcept;
// The seconds since 1970 UTC of the start of month `month` (as month_of).
std::int64_t month_start(std::int64_t month) noexcept;
// The partition of set `set` for `month`: rows_N_pYYYYMM.
std::string partition_name(std::int64_t set, std::int64_t month);
// CREATE TABLE IF NOT EXISTS of that partition.
std::string partition_sql(std::int64_t set, std::int64_t month);

// The grants that let `role` (an SQL identifier, quoted here) collect: see
// docs/postgresql.md.
std::string postgresql_grants_sql(const std::string& role);

} // namespace snaplog::cli
