// A PostgreSQL target as the user names it: a URL (postgresql://USER@HOST/DB,
// postgres://...) or a libpq connection string ("host=... dbname=..."). The
// password never comes from the command line: it comes from PGPASSWORD or
// libpq's password file (~/.pgpass, PGPASSFILE).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace snaplog::cli {

// True when `target` names a PostgreSQL database rather than a file: it
// starts with postgresql:// or postgres://, or it is a connection string of
// keyword=value pairs. Never fails.
bool is_postgresql_target(std::string_view target);

// `target` with any password in it replaced by "***", for messages. Never
// fails.
std::string masked_target(std::string_view target);

// The libpq keywords and values to connect with: those of `target`, and
// connect_timeout, keepalives and tcp_user_timeout where it sets none, so
// that a dead or half-open link is given up in seconds. Throws StoreError
// (fatal) when `target` is no valid connection string, or when it holds a
// password (with the target masked in the message). Linux only.
std::vector<std::pair<std::string, std::string>> connection_parameters(const std::string& target);

} // namespace snaplog::cli
