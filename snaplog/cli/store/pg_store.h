// The collector's store in PostgreSQL (Linux only; the Windows build refuses
// a PostgreSQL target). The same schema as SQLite's, with the rows tables
// partitioned by month on a timestamp column `ts` (made ahead as records
// arrive), rows sent by binary COPY, and each batch's position moved in the
// same transaction, guarded by the position it expects.
#pragma once

#include "store/store.h"

#include <memory>
#include <optional>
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

// What the admin's schema step does besides making the schema: the roles
// it grants collecting and reading (none when empty), and the least age in
// days of the rows that collectors may drop (none: only the admin drops).
struct DatabaseInit {
    std::string collector;
    std::string reader;
    std::optional<double> least_keep_days;
};

// The admin's schema step: makes the collector's schema in `target` when it
// has none (its functions brought up to date when it has), takes a schema a
// collector made over, and grants as `init` says (see docs/postgresql.md).
// Returns what it did, for people. Throws StoreError as
// open_postgresql_store does.
std::string init_postgresql_database(const std::string& target, const DatabaseInit& init);

} // namespace snaplog::cli
