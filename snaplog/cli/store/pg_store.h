// The collector's store in PostgreSQL (Linux only; the Windows build refuses
// a PostgreSQL target). The same schema as SQLite's, with the rows tables
// partitioned by month on a timestamp column `ts` (made ahead as records
// arrive), rows sent by binary COPY, and each batch's position moved in the
// same transaction, guarded by the position it expects.
#pragma once

#include "store/store.h"

#include <memory>
#include <string>

namespace snaplog::cli {

// Opens the PostgreSQL database `target` (a postgresql:// URL or a libpq
// connection string), making the collector's schema when the database has
// none, or refusing a schema of another version. Throws StoreError: fatal
// for a target with a password in it, an unknown schema, or (on Windows)
// always; retry when the server cannot be reached now.
std::unique_ptr<Store> open_postgresql_store(const std::string& target);

// Opens the collect database `target` to read from it; never makes or
// changes anything. Throws StoreError as open_postgresql_store does, and
// fatal when the database holds no collect schema.
std::unique_ptr<Store> open_postgresql_store_to_read(const std::string& target);

// The admin's schema step: makes the collector's schema in `target` when it
// has none, and when `role` is not empty grants that role what collecting
// needs (see docs/postgresql.md). Returns what it did, for people. Throws
// StoreError as open_postgresql_store does.
std::string init_postgresql_database(const std::string& target, const std::string& role);

} // namespace snaplog::cli
