// The progress line of a long export on stderr.
#include "shared/progress.h"

#include <cstdio>
#include <fmt/core.h>

#ifdef _WIN32
#include <io.h>
// Redraws one line on stderr while an export runs: update() passes a count on to tick() now and
// then, and tick() asks the clock whether a redraw is due. finish() blanks the line, and the
// destructor calls it as well.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace snaplog::cli {

namespace {

using steady = std::chrono::steady_clock;
// Shown once an export has run this long, and renewed this often.
constexpr auto first_after = std::chrono::seconds(1);
constexpr auto every = std::chrono::milliseconds(250);

} // namespace

Progress::Progress(std::uint64_t total, std::FILE* data)
    : total_(total),
      enabled_(isatty(fileno(stderr)) != 0 && (data == nullptr || isatty(fileno(data)) == 0)),
      start_(steady::now()), last_(start_) {}

Progress::~Progress() {
    finish();
}

void Progress::tick(std::uint64_t done) {
    const auto now = steady::now();
    // Nothing appears at 0.9 s; after a line at 1.0 s the next comes at 1.25 s at the earliest.
    if (now - start_ < first_after || now - last_ < every) {
        return;
    }
    last_ = now;
    shown_ = true;
    const double percent =
        total_ == 0 ? 100.0 : 100.0 * static_cast<double>(done) / static_cast<double>(total_);
    fmt::print(stderr, "\rsnaplog: {} of {} records ({:.0f}%)", done, total_, percent);
    std::fflush(stderr);
}

void Progress::finish() {
    if (shown_) {
        fmt::print(stderr, "\r{:60}\r", "");
        std::fflush(stderr);
        // A second call, such as the destructor's, then prints nothing.
        shown_ = false;
    }
}

} // namespace snaplog::cli
