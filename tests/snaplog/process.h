// Runs the snaplog binary as a child process (POSIX): to completion with its
// stdout and stderr kept apart, or in the background with stdout on a pipe.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace snaplog::test {

struct RunResult {
    int status = -1; // exit status; -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs `snaplog args...` to its end. `env` entries ("TZ=UTC") are added to
// the environment.
RunResult run_snaplog(const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {});

// A snaplog process running in the background; killed when destroyed.
class Background {
public:
    explicit Background(const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {});
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Reads stdout until it holds `text` (all output so far is kept), or until
    // `timeout` passes. Returns whether the text came.
    bool wait_for(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    const std::string& out() const { return out_; }
    // What stderr held so far (it goes to a file).
    std::string err() const;

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::filesystem::path err_path_;
    std::string out_;
};

} // namespace snaplog::test
