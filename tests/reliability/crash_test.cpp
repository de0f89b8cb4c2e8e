// Crash consistency: the scan simulator (tlmhost run) logs and is killed with
// SIGKILL at random moments, again and again on the same log. After each
// kill a fresh install must accept the file, append on the grid of whole
// records, and keep every whole record that had reached the file.
#include "child_process.h"
#include "files.h"
#include "log_model.h"
#include "log_reader.h"
#include "session.h"

#include "snaplog/reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <random>
#include <thread>

namespace reliability {
namespace {

constexpr int kKills = 36;
constexpr uint32_t kSeed = 20240501;
constexpr size_t kRecordSize = support::record_size(12);
constexpr size_t kPrefix = support::records_start(12);

// One scan a millisecond; the log is closed now and then, as a program
// does to let the file be copied, so the kills also land around reopens.
constexpr const char* kProgram = "set N7:0 counter\n"
                                 "rung SNAPREC always ErrCode: N7:100 FileSiz: N7:101\n"
                                 "rung LOGCLOSE every 200 ErrCode: N7:102\n";

// Starts `tlmhost run` in `dir`, where its SNAPREC.BIN lands.
std::unique_ptr<support::Background> start_simulator(const fs::path& dir) {
    support::RunOptions options;
    options.dir = dir;
    return std::make_unique<support::Background>(
        TLMHOST_FILE,
        std::vector<std::string>{"run", "--module", module_file(), "--program",
                                 (dir / "crash.prg").string(), "--path", "plc\\snaprec.tlm",
                                 "--period", "1"},
        options);
}

TEST(CrashConsistency, KilledSimulatorLeavesALogThatCarriesOnWithEveryWholeRecord) {
    WorkDir work;
    support::write_file(work.path() / "crash.prg", kProgram);
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> delay_ms(30, 400);

    uint64_t partial_tails = 0;
    uint64_t records = 0;
    for (int kill_no = 1; kill_no <= kKills && !::testing::Test::HasFailure(); ++kill_no) {
        SCOPED_TRACE("kill " + std::to_string(kill_no));
        write_list_file(work.path());
        const auto simulator = start_simulator(work.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        ASSERT_TRUE(simulator->kill(SIGKILL)) << "the simulator ended before the kill";

        const fs::path log = work.path() / "SNAPREC.BIN";
        const std::string copy = support::read_file(log);
        if (copy.empty()) {
            continue; // killed before anything reached the file
        }
        ASSERT_GE(copy.size(), kPrefix) << "a log cut inside its header";
        const size_t whole = kPrefix + (copy.size() - kPrefix) / kRecordSize * kRecordSize;
        partial_tails += whole != copy.size() ? 1u : 0u;

        // Installed again, the module accepts the file as it is and goes on
        // after its last whole record.
        Session s(work.path());
        ASSERT_EQ(s.install(), 0u) << s.host().console();
        EXPECT_NE(s.host().console().find("Log File Size is " + std::to_string(whole) + " bytes"),
                  std::string::npos)
            << s.host().console();
        EXPECT_EQ(s.snaprec(0xBEEF), 0);
        EXPECT_EQ(s.deinstall(), 0u);

        const std::string after = support::read_file(log);
        ASSERT_EQ(after.size(), whole + kRecordSize);
        EXPECT_TRUE(after.compare(0, whole, copy, 0, whole) == 0)
            << "a whole record that had reached the file changed";
        const snaplog::Log checked = snaplog::Log::open(log);
        ASSERT_TRUE(checked.readable());
        for (const snaplog::Problem& p : checked.check()) {
            ADD_FAILURE() << "log problem: " << p.message;
        }
        const support::LogReader reader = support::log_of(after);
        ASSERT_EQ(reader.record_count(), (whole - kPrefix) / kRecordSize + 1);
        EXPECT_EQ(reader.word(reader.record_count() - 1, 1), 0xBEEFu);
        records = reader.record_count();
    }
    std::cout << "crash consistency: " << kKills << " kills, " << partial_tails
              << " left a partial record, " << records << " records at the end\n";
}

} // namespace
} // namespace reliability
