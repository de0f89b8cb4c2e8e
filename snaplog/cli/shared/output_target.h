// Where a command writes what it makes: standard output or a file made anew,
// never the log it reads, and over another log only when told to (--force).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace snaplog::cli {

// Throws CommandError (exit_usage) when `output` is the log itself (the same
// file under any name): snaplog never writes to its input. Returns when
// `output` is another file or does not exist yet.
void refuse_writing_to_log(const std::filesystem::path& output, const std::filesystem::path& log);

// True when the file at `path` begins as a log does (its identity text
// "VLMRLOG "), whatever the rest of it holds.
bool holds_a_log(const std::filesystem::path& path);

// Throws CommandError (exit_usage) when `output` is a log and `force` is
// false, naming the file; with `forceable` the message tells of --force.
void refuse_overwriting_a_log(const std::filesystem::path& output, bool force,
                              bool forceable = true);

// The destination of an export: standard output or a file made anew.
class OutputTarget {
public:
    // `spec` empty or "-": standard output. Throws CommandError: exit_usage
    // when `spec` names the log itself, or another log while `force` is
    // false; exit_failed when the file cannot be made.
    OutputTarget(const std::string& spec, const std::filesystem::path& log, bool force);
    ~OutputTarget();
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;

    std::FILE* stream() const noexcept { return stream_; }
    const std::string& name() const noexcept { return name_; }
    // Closes a file. Throws CommandError (exit_failed) when that fails.
    void close();

private:
    std::FILE* stream_;
    std::string name_;
    bool owned_;
};

} // namespace snaplog::cli
