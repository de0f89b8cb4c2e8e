// serve's live pages fed from the follower: records, resets and the status.
#include "serve/serve_live.h"

#include "shared/exit_codes.h"
#include "shared/log_view.h"
#include "shared/messages.h"
#include "shared/text.h"

#include <fmt/core.h>

#include <cstdio>

namespace snaplog::cli {

// For an empty log the result starts {"records":0,"last":null. The state may hold text from an
// error, so it is converted to UTF-8 and escaped before it goes in.
std::string live_status_json(std::uint64_t records, std::optional<std::uint32_t> last,
                             const std::string& state, const std::vector<Problem>& problems) {
    std::string out = "{\"records\":" + std::to_string(records) + ",\"last\":";
    out += last ? std::to_string(*last) : "null";
    out += ",\"state\":" + script_safe_json_string(to_utf8(state)) + ",\"problems\":[";
    for (std::size_t i = 0; i < problems.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        append_problem_json(out, problems[i]);
    }
    return out + "]}";
}

void LiveSink::on_start(const Log& log, std::uint64_t first) {
    following_state_.clear();
    checker_.emplace(log);
    // The records before `first` are not sent, but the checker must see them: whether times went
    // back is a verdict on the whole log.
    RecordCursor cursor = log.records(0, first);
    while (const auto r = cursor.next()) {
        checker_->add(*r);
    }
    // Cleared before the view is built, so when the options do not fit this log the columns stay
    // empty and the state carries the reason.
    columns_.clear();
    try {
        const LogView view(log, options_.view, tags_);
        view.report_warnings();
        columns_ = view.columns();
        state_ = "following";
    } catch (const CommandError& e) {
        state_ = e.what();
    }
    if (started_ || waited_) {
        hub_.broadcast("reset", "{}"); // pages of another log, or of none yet
    }
    started_ = true;
    update(log, first);
}

void LiveSink::on_records(const Log& log, std::uint64_t first, std::uint64_t end) {
    // With 1,000 points, 1,000 new records are sent one by one and 1,001 cause a reset. Both
    // branches pass each record to the checker exactly once, here through the callback of
    // records_json.
    if (end - first <= options_.points) {
        hub_.broadcast("records", records_json(log, columns_, first, end,
                                               [this](const RecordView& r) { checker_->add(r); }));
    } else {
        RecordCursor cursor = log.records(first, end);
        while (const auto r = cursor.next()) {
            checker_->add(*r);
        }
        hub_.broadcast("reset", "{}"); // too many at once: the pages load the log anew
    }
    update(log, end);
}

void LiveSink::on_note(const std::string& text) {
    fmt::print(stderr, "snaplog: {}: {}\n", name_of(options_.view.log), text);
    std::fflush(stderr);
}

void LiveSink::on_waiting(const std::string& why) {
    state_ = waiting_note(why);
    on_note(state_);
    // Makes the next start send a reset even if no log was followed before.
    waited_ = true;
    hub_.set_times_in_order(false);
    hub_.set_status(live_status_json(0, std::nullopt, state_, {}));
}

// The status after a look at a followed log.
void LiveSink::update(const Log& log, std::uint64_t end) {
    std::optional<std::uint32_t> last;
    if (end > 0) {
        last = log.record(end - 1).time;
    }
    // Set before the status goes out, so that a page asking for data in answer to it is served by
    // the current verdict.
    hub_.set_times_in_order(!checker_->time_went_back());
    std::string status = live_status_json(end, last, state_, checker_->problems(log.problems()));
    // Looks that find nothing new send no event.
    if (status != last_status_) {
        hub_.set_status(status);
        last_status_ = std::move(status);
    }
}

void LiveSink::set_unopenable(const Log* log, std::uint64_t end, std::optional<std::string> why) {
    if (why) {
        // Kept at the first failure only: on a repeated one state_ already holds the error text,
        // which must not be saved as the state to return to.
        if (following_state_.empty()) {
            following_state_ = state_;
        }
        state_ = "the log cannot be opened now: " + *why;
    } else if (!following_state_.empty()) {
        state_ = following_state_;
        following_state_.clear();
    } else {
        // The file opened and had not failed before, so there is nothing to restore.
        return;
    }
    // update needs the checker, which exists only after a start; with it the status keeps the
    // count and last time of the records already read.
    if (log && checker_) {
        update(*log, end);
    } else {
        hub_.set_status(live_status_json(0, std::nullopt, state_, {}));
    }
}

} // namespace snaplog::cli
