// A PostgreSQL 15 server of a test's own (POSIX): initdb in a temporary
// directory (no fsync), pg_ctl on a free loopback port and a Unix socket in
// that directory, both as an unprivileged user when the tests run as root
// (initdb refuses root), trust logins. Commits are written before they are
// answered (a killed server keeps them); only fsync is off. Stopped and removed at destruction.
// Where Debian's postgresql-15 is not installed, available() is false and
// why() says so, for the test to skip with (lacking()).
#pragma once

#include "files.h"

#include <cstddef>
#include <memory>
#include <string>

namespace support {

class PgServer {
public:
    // Makes and starts the server. With `data_megabytes`, its data directory
    // is on a tmpfs of that size (as root only), for a full disk. When
    // PostgreSQL is missing, the tmpfs cannot be made, or the server does not
    // start, available() is false and why() tells.
    explicit PgServer(std::size_t data_megabytes = 0);
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    bool available() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    // Whether the server is missing for want of something this machine
    // lacks (PostgreSQL 15, or root or a tmpfs for the small data): a test
    // may skip then. A server that is there and does not start is a failure.
    bool lacking() const { return lacking_; }

    int port() const { return port_; }
    // A libpq connection string to database `db` as the superuser, over the
    // Unix socket.
    std::string socket_target(const std::string& db = "postgres") const;
    // The same over TCP to 127.0.0.1:`port` (the server's port when 0).
    std::string tcp_target(const std::string& db = "postgres", int port = 0) const;

    // Runs `sql` through psql as the superuser; returns its unaligned,
    // tuples-only output. Throws std::runtime_error when psql fails.
    std::string psql(const std::string& sql, const std::string& db = "postgres") const;

    // Starts a stopped server again. Returns whether it is up.
    bool start();
    // Stops it (fast shutdown). Returns whether it stopped.
    bool stop();
    // Kills the postmaster with SIGKILL, as a crash does (its children end
    // when they notice). The next start() recovers.
    void kill_hard();


private:
    std::string run_as_owner(const std::string& command) const;
    TempDir dir_;
    fs::path mount_; // the tmpfs, when there is one
    fs::path data_;
    fs::path socket_dir_;
    std::string bin_;
    std::string user_prefix_; // "runuser -u nobody -- " as root, else ""
    int port_ = 0;
    std::string why_;
    bool lacking_ = false;
};

// A free TCP port on 127.0.0.1 now (0 when none could be found).
int free_loopback_port();

} // namespace support
