// The snaplog binary of this build run as a child process (shared test
// support): to its end, or in the background.
#pragma once

#include "child_process.h"

#include <algorithm>
#include <string>
#include <vector>

namespace snaplog::test {

using support::RunResult;

// Runs `snaplog args...` to its end, stdout and stderr kept apart. `env`
// entries ("TZ=UTC") are added to the environment. On Windows the text that
// snaplog writes in the console's text mode (info, check, help, every
// message on stderr) has CRLF line ends: they are read as LF, while the
// exports' bytes (csv, json, tail, plot) are taken as written.
inline RunResult run_snaplog(const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {}) {
    support::RunOptions options;
    options.env = env;
#if defined(_WIN32)
    const bool report = args.empty() || args[0] == "info" || args[0] == "check" ||
                        args[0] == "sqlite" ||
                        std::find(args.begin(), args.end(), "--help") != args.end();
    options.binary_out = !report;
    RunResult r = support::run_program(SNAPLOG_BINARY, args, options);
    std::string err;
    for (std::size_t i = 0; i < r.err.size(); ++i) {
        if (!(r.err[i] == '\r' && i + 1 < r.err.size() && r.err[i + 1] == '\n')) {
            err += r.err[i];
        }
    }
    r.err = err;
    return r;
#else
    return support::run_program(SNAPLOG_BINARY, args, options);
#endif
}

#if !defined(_WIN32)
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
#endif

} // namespace snaplog::test
