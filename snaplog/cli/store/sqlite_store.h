// The Store in an SQLite file: WAL mode (readers never block the collector,
// and it never blocks them), one transaction per call, and a short wait for
// another writer's lock before a call gives a retry StoreError.
#pragma once

#include "store/store.h"

#include <filesystem>
#include <memory>

namespace snaplog::cli {

// Opens (or makes) the collect database at `path`. Throws StoreError: retry
// when it cannot be opened or written now (locked, full, read-only), fatal
// when it is no database, holds tables of something else, or has a schema
// version this build does not know.
std::unique_ptr<Store> open_sqlite_store(const std::filesystem::path& path);
// Opens an existing collect database to read from it, read-only (a reader
// never holds up the collector); never makes one.
// Throws StoreError (fatal) when `path` is missing, no database, or not one
// that collect made.
std::unique_ptr<Store> open_sqlite_store_to_read(const std::filesystem::path& path);

} // namespace snaplog::cli
