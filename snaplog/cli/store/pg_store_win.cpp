// The Windows build has no PostgreSQL client: a PostgreSQL target is refused
// with the way that works, collecting from this PC over the network.
#include "store/pg_store.h"

#include "store/pg_target.h"

#include <fmt/core.h>

namespace snaplog::cli {

namespace {

[[noreturn]] void refuse(const std::string& target) {
    throw StoreError(StoreError::Kind::fatal,
                     fmt::format("{}: snaplog.exe cannot reach PostgreSQL (the Windows build "
                                 "has no PostgreSQL client); collect from this PC over the "
                                 "network instead: run snaplog serve here, and snaplog collect "
                                 "http://THIS-PC:PORT/ --db {} on the Linux machine",
                                 masked_target(target), masked_target(target)));
}

} // namespace

std::unique_ptr<Store> open_postgresql_store(const std::string& target) {
    refuse(target);
}

std::unique_ptr<Store> open_postgresql_store_to_read(const std::string& target) {
    refuse(target);
}

std::string init_postgresql_database(const std::string& target, const DatabaseInit&) {
    refuse(target);
}

} // namespace snaplog::cli
