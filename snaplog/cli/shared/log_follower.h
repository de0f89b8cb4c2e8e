// Following a log as `tail -f` follows a file: the records appended to it,
// then, when it is made anew under its name (a new header or address texts,
// or shorter than before) or the name comes to stand for another file, that
// log from its start; while no readable log is there, waiting for one. What
// happens goes to a FollowSink. tail and serve both follow through it.
#pragma once

#include "snaplog/reader.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace snaplog::cli {

class FollowSink {
public:
    virtual ~FollowSink() = default;
    // A log is followed from record `first` on: the first one found, or the
    // file at the path after it was made anew or replaced (first is then 0).
    virtual void on_start(const Log& log, std::uint64_t first) = 0;
    // Where the first look starts when it shows the last `back` records: by
    // default `back` records before the end; a sink that shows only some
    // records (a time range) counts back over those.
    virtual std::uint64_t first_of_last(const Log& log, std::uint64_t back) {
        const std::uint64_t n = log.record_count();
        return n > back ? n - back : 0;
    }
    // Records [first, end) of the followed log are there to be read.
    virtual void on_records(const Log& log, std::uint64_t first, std::uint64_t end) = 0;
    // A line to tell the user of what changed ("made anew; following it
    // from its start").
    virtual void on_note(const std::string& text) = 0;
    // No readable log is at the path: `why` says why. Given once until the
    // reason changes. By default the note waiting_note(why).
    virtual void on_waiting(const std::string& why) { on_note(waiting_note(why)); }

    // The note for people while no readable log is at the path: "WHY;
    // waiting for it".
    static std::string waiting_note(const std::string& why) { return why + "; waiting for it"; }
};

class LogFollower {
public:
    explicit LogFollower(std::filesystem::path path) : path_(std::move(path)) {}

    // The first look: follows the log at the path from `back` records before
    // its end, or notes why it cannot (and later polls wait for it).
    void begin(std::uint64_t back, FollowSink& sink);
    // One later look at the file: new records, a new log, or still waiting.
    void poll(FollowSink& sink);
    // The log followed now, if any.
    const Log* log() const noexcept { return log_ ? &*log_ : nullptr; }
    // Index of the next record not yet given to the sink.
    std::uint64_t next() const noexcept { return next_; }
    // Whether the log followed last ended by being made anew in place (what
    // it got after the last look is gone), rather than moved away from the
    // path (then it was read to its end).
    bool ended_in_place() const noexcept { return ended_in_place_; }

private:
    std::optional<Log> open_readable(std::string& why) const;
    void start(Log log, std::uint64_t first, FollowSink& sink);
    void give_new(FollowSink& sink);
    void reopen(const char* what, FollowSink& sink);
    void wait_note(const std::string& why, FollowSink& sink);

    std::filesystem::path path_;
    std::optional<Log> log_;
    std::uint64_t next_ = 0;
    std::string last_why_;
    bool ended_in_place_ = false;
};

} // namespace snaplog::cli
