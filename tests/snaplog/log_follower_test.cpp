// The follower gives every record a log got before it was moved away, even
// when the last of them came while one look was under way.
#include "shared/log_follower.h"

#include "files.h"
#include "log_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace snaplog::cli {
namespace {

namespace fs = std::filesystem;
using support::LogBuilder;

// Records the follower's calls as text; `during_records` runs once, inside
// the first on_records call after it is set, as if the world moved on while
// the follower looked.
struct Recorder : FollowSink {
    std::vector<std::string> events;
    std::function<void()> during_records;

    void on_start(const Log& log, std::uint64_t first) override {
        events.push_back("start " + std::to_string(log.record_count()) + " from " +
                         std::to_string(first));
    }
    void on_records(const Log& log, std::uint64_t first, std::uint64_t end) override {
        for (std::uint64_t i = first; i < end; ++i) {
            events.push_back("record " + std::to_string(log.record(i).time));
        }
        if (during_records) {
            auto action = std::move(during_records);
            during_records = nullptr;
            action();
        }
    }
    void on_note(const std::string& text) override { events.push_back("note " + text); }
};

TEST(LogFollower, ARecordThatCameJustBeforeTheLogWasMovedIsGiven) {
    const support::TempDir dir;
    const fs::path path = dir.path() / "SNAPREC.BIN";
    const fs::path moved = dir.path() / "OLD.BIN";
    const std::vector<std::string> columns{"N7:0"};
    const auto record = [](std::uint32_t t) {
        LogBuilder r;
        r.record(t, {t});
        return r;
    };
    LogBuilder first;
    first.prefix(columns, 1700000000u).record(1, {1});
    first.write(path);

    Recorder sink;
    LogFollower follower(path);
    follower.begin(10, sink);
    record(2).append_to(path);
    // While the follower hands on record 2, the module writes record 3 and
    // closes the log, which is moved away; the next SNAPREC makes a new one.
    sink.during_records = [&] {
        record(3).append_to(path);
        fs::rename(path, moved);
        LogBuilder fresh;
        fresh.prefix(columns, 1700000100u).record(100, {100});
        fresh.write(path);
    };
    follower.poll(sink);

    const std::vector<std::string> want{
        "start 1 from 0", "record 1", "record 2", "record 3",
        "note replaced by a new file; following it from its start", "start 1 from 0",
        "record 100"};
    EXPECT_EQ(sink.events, want);
}

} // namespace
} // namespace snaplog::cli
