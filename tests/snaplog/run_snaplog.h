// The snaplog binary of this build run as a child process (shared test
// support): to its end, or in the background.
#pragma once

#include "child_process.h"

#include <string>
#include <vector>

namespace snaplog::test {

using support::RunResult;

// Runs `snaplog args...` to its end, stdout and stderr kept apart. `env`
// entries ("TZ=UTC") are added to the environment.
inline RunResult run_snaplog(const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {}) {
    support::RunOptions options;
    options.env = env;
    return support::run_program(SNAPLOG_BINARY, args, options);
}

// A snaplog process running in the background; stopped when destroyed.
class Background : public support::Background {
public:
    explicit Background(const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {})
        : support::Background(SNAPLOG_BINARY, args, options(env)) {}

private:
    static support::RunOptions options(const std::vector<std::string>& env) {
        support::RunOptions o;
        o.env = env;
        return o;
    }
};

} // namespace snaplog::test
