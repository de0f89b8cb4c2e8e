// The one follow logic of snaplog (tail -f, serve).
#include "shared/log_follower.h"

namespace snaplog::cli {

std::optional<Log> LogFollower::open_readable(std::string& why) const {
    try {
        Log log = Log::open(path_);
        if (log.readable()) {
            return log;
        }
        why = log.problems().front().message;
    } catch (const Error& e) {
        why = e.what();
    }
    return std::nullopt;
}

void LogFollower::wait_note(const std::string& why, FollowSink& sink) {
    if (why != last_why_) {
        sink.on_waiting(why);
        last_why_ = why;
    }
}

void LogFollower::start(Log log, std::uint64_t first, FollowSink& sink) {
    last_why_.clear();
    log_.emplace(std::move(log));
    next_ = first;
    sink.on_start(*log_, first);
    give_new(sink);
}

void LogFollower::give_new(FollowSink& sink) {
    const std::uint64_t end = log_->record_count();
    if (end > next_) {
        const std::uint64_t first = next_;
        next_ = end;
        sink.on_records(*log_, first, end);
    }
}

void LogFollower::begin(std::uint64_t back, FollowSink& sink) {
    std::string why;
    if (auto log = open_readable(why)) {
        const std::uint64_t first = sink.first_of_last(*log, back);
        start(std::move(*log), first, sink);
    } else {
        wait_note(why, sink);
    }
}

void LogFollower::reopen(const char* what, FollowSink& sink) {
    std::string why;
    if (auto log = open_readable(why)) {
        sink.on_note(what);
        start(std::move(*log), 0, sink);
    } else {
        log_.reset();
        wait_note(why, sink);
    }
}

void LogFollower::poll(FollowSink& sink) {
    if (!log_) {
        std::string why;
        if (auto log = open_readable(why)) {
            sink.on_note("following it");
            start(std::move(*log), 0, sink);
        } else {
            wait_note(why, sink);
        }
        return;
    }
    Refresh change = Refresh::changed;
    try {
        change = log_->refresh();
    } catch (const Error&) {
    }
    if (change == Refresh::changed) {
        ended_in_place_ = true;
        reopen("made anew; following it from its start", sink);
        return;
    }
    if (change == Refresh::grown) {
        give_new(sink);
    }
    if (!log_->still_at_path()) {
        // The old file may have grown between the look above and its move:
        // once it is away from the path nothing more comes to it, so one
        // more look gives all it got. Then the file at the path.
        try {
            if (log_->refresh() == Refresh::grown) {
                give_new(sink);
            }
        } catch (const Error&) {
        }
        ended_in_place_ = false;
        reopen("replaced by a new file; following it from its start", sink);
    }
}

} // namespace snaplog::cli
