// The store a --db target names, to read or to write: a PostgreSQL URL or
// connection string, or else an SQLite file.
#include "snaplog/file_names.h"
#include "store/pg_store.h"
#include "store/pg_target.h"
#include "store/sqlite_store.h"

namespace snaplog::cli {

std::unique_ptr<Store> open_store(const std::string& target, StoreAccess access) {
    if (is_postgresql_target(target)) {
        return access == StoreAccess::write ? open_postgresql_store(target)
                                            : open_postgresql_store_to_read(target);
    }
    const std::filesystem::path path = path_from_text(target);
    return access == StoreAccess::write ? open_sqlite_store(path) : open_sqlite_store_to_read(path);
}

} // namespace snaplog::cli
