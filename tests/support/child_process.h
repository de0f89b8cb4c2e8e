// Programs run as child processes, as a user runs them: to their end with
// their output taken, or in the background while a test watches what they
// print.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace support {

struct RunResult {
    int status = -1; // exit status; -1 when the process did not exit normally
    std::string out;
    std::string err; // empty with merge_err
};

struct RunOptions {
    std::vector<std::string> env; // "NAME=value" entries added to the environment
    bool merge_err = false;       // stderr into out, in the order written
    std::filesystem::path dir;    // the child's working directory (empty: ours)
    bool binary_out = false;      // Windows: stdout's bytes as written (else CRLF read as LF)
};

// Runs `program` with `args` to its end, stdin empty. On Windows the output
// is read in text mode: a CR LF comes back as LF. Throws
// std::runtime_error when the program cannot be started.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// Runs a command line through the system's shell (sh -c; cmd on Windows) to
// its end, its stdout and stderr together in `out`. Throws
// std::runtime_error when the shell cannot be started.
RunResult run_shell(const std::string& command);

// `text` quoted as one word for run_shell's shell.
std::string shell_quoted(const std::string& text);

#if !defined(_WIN32)
// A program running in the background (POSIX), its stdout and stderr going
// to files; stopped with SIGTERM at destruction unless it has ended.
class Background {
public:
    // Throws std::runtime_error when the program cannot be started.
    Background(const std::string& program, const std::vector<std::string>& args,
               const RunOptions& options = {});
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Waits until stdout holds `text`, or until `timeout` passes or the
    // process ends. Returns whether the text came.
    bool wait_for(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until stderr holds `text` (not with merge_err), as wait_for
    // does for stdout. Returns whether the text came.
    bool wait_for_err(const std::string& text,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // stdout as wait_for last saw it.
    const std::string& out() const { return out_; }
    // What stderr holds so far.
    std::string err() const;
    // Sends `signal` and waits for the end. Returns whether the process was
    // still running and ended by that signal.
    bool kill(int signal);
    // The process's id.
    int pid() const { return pid_; }

private:
    // Waits until the file at `path` holds `text`, or until `timeout` passes
    // or the process ends; `seen` is what it held at the last read. Returns
    // whether the text came.
    bool wait_for_in(const std::filesystem::path& path, const std::string& text,
                     std::chrono::milliseconds timeout, std::string& seen);

    int pid_ = -1;
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
    std::string out_;
};
#endif

} // namespace support
