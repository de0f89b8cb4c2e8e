/*
 * Starts the snaplog binary with posix_spawn and collects what it writes. Both ways of running
 * build a Command and a list of file actions, then pass through spawn(), which uses up the
 * actions, and later wait_status(), which reaps the child. A run to completion sends stdout and
 * stderr to scratch files and reads them once the child has ended, so no pipe can fill and stall
 * it. The background form puts stdout on a pipe that wait_for() drains into out_, while stderr
 * goes to a scratch file that err() can read meanwhile.
 */
#include "process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace snaplog::test {

namespace {

// The process id keeps test programs running side by side apart, the counter keeps calls within
// one apart: snaplog-4242-0.out, then snaplog-4242-1.err.
std::filesystem::path scratch(const char* what) {
    static int counter = 0;
    return std::filesystem::temp_directory_path() /
           ("snaplog-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "." + what);
}

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// argv and envp for posix_spawn, owning their strings.
struct Command {
    Command(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        strings.push_back(SNAPLOG_BINARY);
        strings.insert(strings.end(), args.begin(), args.end());
        // Pointers are taken only once the vector is complete: a later push_back could move the
        // strings and leave argv dangling.
        for (std::string& s : strings) {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
        // The caller's entries go before the inherited ones, so a lookup from the front finds the
        // caller's TZ first.
        environment = env;
        for (char** e = environ; *e != nullptr; ++e) {
            environment.emplace_back(*e);
        }
        for (std::string& s : environment) {
            envp.push_back(s.data());
        }
        envp.push_back(nullptr);
    }
    std::vector<std::string> strings;
    std::vector<char*> argv;
    std::vector<std::string> environment;
    std::vector<char*> envp;
};

pid_t spawn(const Command& c, posix_spawn_file_actions_t& actions) {
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, SNAPLOG_BINARY, &actions, nullptr, c.argv.data(), c.envp.data());
    // Done on success and failure alike, so callers must not destroy or reuse the actions.
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawn returns its error number, hence rc and not errno.
        throw std::runtime_error(std::string("cannot start snaplog: ") + std::strerror(rc));
    }
    return pid;
}

int wait_status(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

RunResult run_snaplog(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    const auto out = scratch("out");
    const auto err = scratch("err");
    const Command c(args, env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    RunResult r;
    r.status = wait_status(spawn(c, actions));
    r.out = slurp(out);
    r.err = slurp(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

Background::Background(const std::vector<std::string>& args, const std::vector<std::string>& env)
    : err_path_(scratch("err")) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const Command c(args, env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The destructor does not run when a constructor throws, so the pipe is closed by hand here.
    try {
        pid_ = spawn(c, actions);
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    // The parent's write end had to be closed first, or read() would never see end of file.
    out_fd_ = fds[0];
}

Background::~Background() {
    // kill() with pid -1 would signal every process it may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        wait_status(pid_);
    }
    if (out_fd_ >= 0) {
        ::close(out_fd_);
    }
    std::error_code ignored;
    std::filesystem::remove(err_path_, ignored);
}

bool Background::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Searching all kept output also finds text split between two reads.
    while (out_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{out_fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            // A timeout or an interrupted poll goes back to the deadline check.
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
        if (n <= 0) {
            return out_.find(text) != std::string::npos; // the process ended
        }
        out_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

std::string Background::err() const {
    return slurp(err_path_);
}

} // namespace snaplog::test
