// Child processes: posix_spawn on POSIX systems, the C run-time's pipe on
// Windows. Output goes to scratch files that are read back and removed.
#include "child_process.h"

#include "files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <stdlib.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace support {

namespace {

// A scratch file name for a child's output, unique in the temporary directory.
fs::path scratch(const char* what) {
    static std::atomic<unsigned> serial{0};
    return fs::temp_directory_path() / ("snaprec-child-" + std::to_string(process_id()) + "-" +
                                        std::to_string(serial++) + "." + what);
}

// Reads a scratch file and removes it.
std::string take(const fs::path& path) {
    std::string bytes = read_file(path);
    std::error_code ignored;
    fs::remove(path, ignored);
    return bytes;
}

} // namespace

#if defined(_WIN32)

std::string shell_quoted(const std::string& text) {
    return "\"" + text + "\"";
}

namespace {

// Under Wine on a loaded machine the pipe, cmd, or the program that cmd
// starts now and then fails to start although it is there: a start is tried
// this many times, a little longer apart each time, before it counts as
// failed.
constexpr int kStartTries = 5;

// Waits before try `attempt` (0-based) of a start: not at all before the first.
void pause_before_try(int attempt) {
    if (attempt > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
    }
}

// cmd's exit status when it could not start the program of its line.
constexpr int kCmdCannotStart = 9009;

// Runs a cmd line, stdout through the pipe in text mode (a CR LF read as
// LF); stderr as the line redirects it.
int run_cmd(const std::string& line, std::string& out, bool binary = false) {
    // cmd /c takes off the outer quotes.
    std::FILE* p = nullptr;
    int error = 0;
    for (int attempt = 0; attempt < kStartTries && p == nullptr; ++attempt) {
        pause_before_try(attempt);
        errno = 0;
        p = _popen(("\"" + line + "\"").c_str(), binary ? "rb" : "r");
        error = errno;
    }
    if (p == nullptr) {
        throw std::runtime_error("cannot start (" + std::string(std::strerror(error)) + " after " +
                                 std::to_string(kStartTries) + " tries): " + line);
    }
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    return _pclose(p);
}

// Sets the variables for the child, and puts the old values back.
class ScopedEnv {
public:
    explicit ScopedEnv(const std::vector<std::string>& env) {
        for (const std::string& e : env) {
            const std::string name = e.substr(0, e.find('='));
            const char* old = std::getenv(name.c_str());
            saved_.push_back({name, old != nullptr ? old : ""});
            _putenv(e.c_str());
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            _putenv((name + "=" + value).c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

} // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    std::string line;
    if (!options.dir.empty()) {
        line = "cd /d " + shell_quoted(options.dir.string()) + " && ";
    }
    line += shell_quoted(program);
    for (const std::string& a : args) {
        line += " " + shell_quoted(a);
    }
    const fs::path err = scratch("err");
    line += options.merge_err ? " 2>&1" : " 2>" + shell_quoted(err.string());
    const ScopedEnv env(options.env);
    // cmd says 9009 when it could not start the program: for a program that
    // is there, that is Wine failing to start it, and it is started again
    // (the program did not run, so nothing of it is repeated).
    const bool there = fs::is_regular_file(program);
    RunResult r;
    for (int attempt = 0; attempt < kStartTries; ++attempt) {
        pause_before_try(attempt);
        r = RunResult{};
        r.status = run_cmd(line, r.out, options.binary_out);
        r.err = take(err);
        if (r.status != kCmdCannotStart || !there) {
            return r;
        }
    }
    throw std::runtime_error("cmd could not start " + program + " (9009 after " +
                             std::to_string(kStartTries) + " tries): " + r.out + r.err);
}

RunResult run_shell(const std::string& command) {
    RunResult r;
    r.status = run_cmd(command + " 2>&1", r.out);
    return r;
}

#else

std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

namespace {

// argv and envp for posix_spawn, owning their strings.
struct Command {
    Command(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env) {
        strings.push_back(program);
        strings.insert(strings.end(), args.begin(), args.end());
        for (std::string& s : strings) {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
        environment = env; // first: they win over inherited ones of the same name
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

// Starts the program with stdin empty and stdout and stderr to these files
// (stderr to stdout's file when `err` is empty).
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const RunOptions& options, const fs::path& out, const fs::path& err) {
    const Command c(program, args, options.env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.dir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.dir.c_str());
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err.empty()) {
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    pid_t pid = -1;
    // A relative program name is taken from the caller's directory.
    const std::string path = fs::absolute(program).string();
    const int rc =
        ::posix_spawn(&pid, path.c_str(), &actions, nullptr, c.argv.data(), c.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    return pid;
}

// Waits for the end; the raw wait status.
int wait_raw(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

int exit_status(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

} // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    const fs::path out = scratch("out");
    const fs::path err = options.merge_err ? fs::path() : scratch("err");
    RunResult r;
    r.status = exit_status(wait_raw(spawn(program, args, options, out, err)));
    r.out = take(out);
    if (!err.empty()) {
        r.err = take(err);
    }
    return r;
}

RunResult run_shell(const std::string& command) {
    RunOptions options;
    options.merge_err = true;
    return run_program("/bin/sh", {"-c", command}, options);
}

Background::Background(const std::string& program, const std::vector<std::string>& args,
                       const RunOptions& options)
    : out_path_(scratch("out")), err_path_(options.merge_err ? fs::path() : scratch("err")) {
    pid_ = spawn(program, args, options, out_path_, err_path_);
}

Background::~Background() {
    if (pid_ > 0) {
        kill(SIGTERM);
    }
    std::error_code ignored;
    fs::remove(out_path_, ignored);
    if (!err_path_.empty()) {
        fs::remove(err_path_, ignored);
    }
}

bool Background::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
    return wait_for_in(out_path_, text, timeout, out_);
}

bool Background::wait_for_err(const std::string& text, std::chrono::milliseconds timeout) {
    std::string seen;
    return !err_path_.empty() && wait_for_in(err_path_, text, timeout, seen);
}

bool Background::wait_for_in(const fs::path& path, const std::string& text,
                             std::chrono::milliseconds timeout, std::string& seen) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Whether it had ended before this read: then the read is its last.
        siginfo_t info{};
        const bool ended =
            pid_ <= 0 ||
            ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0;
        seen = read_file(path);
        if (seen.find(text) != std::string::npos) {
            return true;
        }
        if (ended || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string Background::err() const {
    return err_path_.empty() ? std::string() : read_file(err_path_);
}

bool Background::kill(int signal) {
    if (pid_ <= 0) {
        return false;
    }
    ::kill(pid_, signal);
    const int raw = wait_raw(pid_);
    pid_ = -1;
    return WIFSIGNALED(raw) && WTERMSIG(raw) == signal;
}

#endif

} // namespace support
