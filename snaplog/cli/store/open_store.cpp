// The store a --db target names, to read or to write: a PostgreSQL URL or
// connection string, or else an SQLite file (never a log written over).
#include "shared/output_target.h"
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
    if (access == StoreAccess::read) {
        return open_sqlite_store_to_read(path);
    }
    refuse_overwriting_a_log(path, false, false); // a log named as the database
    return open_sqlite_store(path);
}

} // namespace snaplog::cli
