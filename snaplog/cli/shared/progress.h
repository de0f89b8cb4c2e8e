// Progress of a long export on stderr, shown only when stderr is a terminal
// (and not the terminal that the data goes to).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace snaplog::cli {

class Progress {
public:
    // `data` is the stream the export writes to, if any.
    Progress(std::uint64_t total, std::FILE* data);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `done` records of `total` are through. Cheap: looks at the clock only
    // every few thousand records.
    void update(std::uint64_t done) {
        if (enabled_ && done >= next_look_) {
            next_look_ = done + 4096;
            tick(done);
        }
    }
    // Clears the progress line, if one was shown.
    void finish();

private:
    void tick(std::uint64_t done);

    std::uint64_t total_;
    bool enabled_;
    bool shown_ = false;
    std::uint64_t next_look_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

} // namespace snaplog::cli
