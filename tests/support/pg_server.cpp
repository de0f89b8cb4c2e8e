// A PostgreSQL 15 server of a test's own, made with Debian's initdb and pg_ctl.
#include "pg_server.h"

#include "child_process.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <pwd.h>
#include <stdexcept>
#include <thread>

namespace support {

namespace {

constexpr const char* pg_bin = "/usr/lib/postgresql/15/bin";

} // namespace

int free_loopback_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        return 0;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system to choose a free port; `getsockname` then tells which one it chose.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(s);
    // The socket is closed by now, so the number is a hint and not a reservation.
    return port;
}

// A step that fails puts its reason in `why_` and returns instead of throwing, so the object
// always exists and the test asks `available()`. `lacking_` is set as well where a test may skip.
PgServer::PgServer(std::size_t data_megabytes) : dir_("snaprec-pg", memory_dir()) {
    bin_ = pg_bin;
    if (!fs::exists(bin_ + "/initdb") || !fs::exists(bin_ + "/pg_ctl")) {
        why_ = "PostgreSQL 15 is not installed (Debian's postgresql-15; ./run setup installs it)";
        lacking_ = true;
        return;
    }
    data_ = dir_.path() / "data";
    // The socket and server.log stay in this directory even when the data moves to the tmpfs, so
    // filling the small disk does not take their space.
    socket_dir_ = dir_.path();
    if (data_megabytes > 0) {
        if (::geteuid() != 0) {
            why_ = "a small file system for the data needs root (to mount a tmpfs)";
            lacking_ = true;
            return;
        }
        mount_ = dir_.path() / "small";
        fs::create_directories(mount_);
        // The mode lets the user nobody create the data directory in a file system that root
        // mounted; the chown further down changes only the outer directory.
        const RunResult m = run_shell("mount -t tmpfs -o size=" + std::to_string(data_megabytes) +
                                      "m,mode=0777 tmpfs " + shell_quoted(mount_.string()));
        if (m.status != 0) {
            why_ = "cannot mount a tmpfs: " + m.out;
            lacking_ = true;
            // Cleared so that the destructor does not unmount something that was never mounted.
            mount_.clear();
            return;
        }
        data_ = mount_ / "data";
    }
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            why_ = "running as root, and there is no user nobody to run PostgreSQL as";
            return;
        }
        // This comes before initdb and the server, which run as nobody and create their files in
        // this directory.
        if (::chown(dir_.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            why_ = "cannot hand the server's directory to the user nobody";
            return;
        }
        // From here on, commands built by `run_as_owner` run as nobody. Mounting and unmounting
        // bypass it because they need root.
        user_prefix_ = "runuser -u nobody -- ";
    }
    const RunResult init = run_shell(run_as_owner(
        bin_ + "/initdb --no-sync -A trust -U postgres -E UTF8 --locale=C -D " +
        shell_quoted(data_.string())));
    if (init.status != 0) {
        why_ = "initdb failed: " + init.out;
        return;
    }
    // The free port is only free when it was looked up: another program may
    // take it before the server binds it. Then another port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_loopback_port();
        if (start()) {
            return;
        }
        // Only a port conflict is worth another attempt; any other cause would fail again on a new
        // port.
        if (read_file(dir_.path() / "server.log").find("could not bind") == std::string::npos) {
            break;
        }
    }
    why_ = "the server did not start: " + read_file(dir_.path() / "server.log");
}

PgServer::~PgServer() {
    // The pid file covers a server that did not come up in time but may still be running, although
    // `available()` is false.
    if (available() || fs::exists(data_ / "postmaster.pid")) {
        // An immediate stop skips the shutdown checkpoint, which is wasted work for data about to
        // be deleted.
        run_shell(run_as_owner(bin_ + "/pg_ctl -D " + shell_quoted(data_.string()) +
                               " -m immediate -w stop"));
    }
    // The server must be gone first, since a file system in use cannot be unmounted. The unmount
    // in turn precedes the removal of `dir_`, which happens after this body.
    if (!mount_.empty()) {
        run_shell("umount " + shell_quoted(mount_.string()));
    }
}

std::string PgServer::run_as_owner(const std::string& command) const {
    return user_prefix_ + command + " 2>&1";
}

// `port_` is reused, so connection strings handed out earlier still work after a stop or a kill.
bool PgServer::start() {
    const std::string options = "-c fsync=off -c full_page_writes=off "
                                "-c listen_addresses=127.0.0.1 -c max_connections=50 -p " +
                                std::to_string(port_) + " -k " + socket_dir_.string();
    // `-w -t 60` waits up to 60 seconds for the server to accept connections. The options are
    // quoted as a whole because `-o` takes them as one argument.
    const RunResult r = run_shell(run_as_owner(
        bin_ + "/pg_ctl -D " + shell_quoted(data_.string()) + " -l " +
        shell_quoted((dir_.path() / "server.log").string()) + " -w -t 60 -o " +
        shell_quoted(options) + " start"));
    return r.status == 0;
}

bool PgServer::stop() {
    // A fast stop disconnects the clients instead of waiting for them to leave.
    const RunResult r = run_shell(run_as_owner(bin_ + "/pg_ctl -D " +
                                               shell_quoted(data_.string()) + " -m fast -w stop"));
    return r.status == 0;
}

void PgServer::kill_hard() {
    const std::string pid_text = read_file(data_ / "postmaster.pid");
    // The pid is the file's first line, and strtol stops at its end. Empty text gives 0, which the
    // next test must reject: kill with pid 0 would signal the test's own process group.
    const long pid = std::strtol(pid_text.c_str(), nullptr, 10);
    if (pid > 0) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        // Until its children have noticed and gone, a new postmaster refuses
        // to start on the same data: wait for the shared memory to be free.
        for (int i = 0; i < 100 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i) {
            // Signal 0 only asks whether the process exists. 100 rounds of 50 ms bound the wait to
            // about 5 seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        run_shell("sleep 0.5");
    }
}

std::string PgServer::socket_target(const std::string& db) const {
    // libpq takes a host that begins with a slash as a socket directory; the port is still needed,
    // as it is part of the socket's file name.
    return "host=" + socket_dir_.string() + " port=" + std::to_string(port_) +
           " user=postgres dbname=" + db;
}

std::string PgServer::tcp_target(const std::string& db, int port) const {
    return "host=127.0.0.1 port=" + std::to_string(port ? port : port_) +
           " user=postgres dbname=" + db;
}

std::string PgServer::psql(const std::string& sql, const std::string& db) const {
    // No shell is involved, so `sql` needs no quoting. `-X` keeps a user's psqlrc from changing
    // the output.
    const RunResult r = run_program(
        "/usr/bin/psql", {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", socket_target(db),
                          "-c", sql});
    if (r.status != 0) {
        throw std::runtime_error("psql failed: " + r.err);
    }
    std::string out = r.out;
    // "SELECT 1" thus gives "1" and no newline; empty rows at the end of a result disappear too.
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

} // namespace support
