// What serve's follower finds in the log, sent to the live pages: new
// records as "records" events, a log made anew or replaced as "reset", and
// the status after each look.
#pragma once

#include "serve/serve_hub.h"
#include "shared/log_follower.h"
#include "trend/trend_options.h"

#include <optional>
#include <string>
#include <vector>

namespace snaplog::cli {

// The status that live pages show, as JSON: {"records": N, "last": time or
// null, "state": text, "problems": [...]}.
std::string live_status_json(std::uint64_t records, std::optional<std::uint32_t> last,
                             const std::string& state, const std::vector<Problem>& problems);

class LiveSink final : public FollowSink {
public:
    LiveSink(const TrendOptions& options, const TagFile* tags, ServeHub& hub)
        : options_(options), tags_(tags), hub_(hub) {}

    void on_start(const Log& log, std::uint64_t first) override;
    void on_records(const Log& log, std::uint64_t first, std::uint64_t end) override;
    void on_note(const std::string& text) override;
    void on_waiting(const std::string& why) override;

    // The file at the log's path cannot be opened now (`why`), or can again
    // (nullopt): the status says so while the records already read stay.
    void set_unopenable(const Log* log, std::uint64_t end, std::optional<std::string> why);

private:
    void update(const Log& log, std::uint64_t end);

    const TrendOptions& options_;
    const TagFile* tags_;
    ServeHub& hub_;
    std::optional<RecordChecker> checker_;
    std::vector<ColumnView> columns_;
    std::string state_ = "starting";
    std::string following_state_; // the state while the file can be opened
    std::string last_status_;
    bool started_ = false;
    bool waited_ = false; // no log was there at some look
};

} // namespace snaplog::cli
