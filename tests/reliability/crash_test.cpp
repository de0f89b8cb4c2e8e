// Crash consistency: the scan simulator (tlmhost run) logs and is killed with
// SIGKILL at random moments, again and again on the same log. After each
// kill a fresh install must accept the file, append on the grid of whole
// records, and keep every whole record that had reached the file.
#include "log_model.h"
#include "module_session.h"

#include "snaplog/reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace reliability {
namespace {

constexpr int kKills = 36;
constexpr uint32_t kSeed = 20240501;
constexpr size_t kRecordSize = 4 * 13;
constexpr size_t kPrefix = 120 + 13 * 12;

// One scan a millisecond; the log is closed now and then, as a program
// does to let the file be copied, so the kills also land around reopens.
constexpr const char* kProgram = "set N7:0 counter\n"
                                 "rung SNAPREC always ErrCode: N7:100 FileSiz: N7:101\n"
                                 "rung LOGCLOSE every 200 ErrCode: N7:102\n";

// Starts `tlmhost run` in `dir`, its output thrown away.
pid_t start_simulator(const fs::path& dir) {
    const std::string tlmhost = TLMHOST_FILE;
    const std::string module = module_file();
    const std::string program = (dir / "crash.prg").string();
    std::vector<std::string> args = {tlmhost, "run",    "--module",         module,     "--program",
                                     program, "--path", "plc\\snaprec.tlm", "--period", "1"};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child's working directory: where its SNAPREC.BIN lands.
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    fs::current_path(old);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

TEST(CrashConsistency, KilledSimulatorLeavesALogThatCarriesOnWithEveryWholeRecord) {
    WorkDir work;
    std::ofstream(work.path() / "crash.prg") << kProgram;
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> delay_ms(30, 400);

    uint64_t partial_tails = 0;
    uint64_t records = 0;
    for (int kill_no = 1; kill_no <= kKills && !::testing::Test::HasFailure(); ++kill_no) {
        SCOPED_TRACE("kill " + std::to_string(kill_no));
        write_list_file(work.path());
        const pid_t pid = start_simulator(work.path());
        ASSERT_GT(pid, 0) << "cannot start " << TLMHOST_FILE;
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the simulator ended before the kill";

        const fs::path log = work.path() / "SNAPREC.BIN";
        const std::string copy = file_bytes(log);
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

        const std::string after = file_bytes(log);
        ASSERT_EQ(after.size(), whole + kRecordSize);
        EXPECT_TRUE(after.compare(0, whole, copy, 0, whole) == 0)
            << "a whole record that had reached the file changed";
        const snaplog::Log reader = snaplog::Log::open(log);
        ASSERT_TRUE(reader.readable());
        for (const snaplog::Problem& p : reader.check()) {
            ADD_FAILURE() << "log problem: " << p.message;
        }
        ASSERT_EQ(reader.record_count(), (whole - kPrefix) / kRecordSize + 1);
        EXPECT_EQ(reader.record(reader.record_count() - 1).values.at(0).raw, 0xBEEFu);
        records = reader.record_count();
    }
    std::cout << "crash consistency: " << kKills << " kills, " << partial_tails
              << " left a partial record, " << records << " records at the end\n";
}

} // namespace
} // namespace reliability
