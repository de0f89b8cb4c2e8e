// The shared test support checked on its own: the log builder and reader
// agree with the layout and with each other, child processes give their
// status, output and environment, and temporary directories go away.
#include "child_process.h"
#include "files.h"
#include "log_builder.h"
#include "log_reader.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

namespace support {
namespace {

TEST(LogModel, ReaderReadsWhatTheBuilderLaysOut) {
    HeaderFields f;
    f.nitems = 2;
    // Four different bytes, so a disagreement on byte order between builder and reader would
    // change the value.
    f.ctime = 0x01020304;
    LogBuilder b;
    // The second text is cut to fill its 13-byte field, so column() has to stop at the field's
    // width; it reads back as F8:1234567890.
    b.header(f).address("N7:0").address("F8:12345678901"); // 13 characters, no NUL
    b.record(7, {0xFFFF, float_bits(1.5f)}).record(8, {1, 2});
    b.u8(0xAB).u8(0xCD); // a partial record
    // With two columns this is 120 + 2 * 13 = 146 bytes before the records, 2 * 12 for the records
    // and 2 left over: 172.
    ASSERT_EQ(b.size(), records_start(2) + 2 * record_size(2) + 2);

    const LogReader log = log_of(b.bytes());
    EXPECT_EQ(log.text(0, 8), "VLMRLOG ");
    EXPECT_EQ(log.u16(kVersionAt), 2u);
    EXPECT_EQ(log.nitems(), 2);
    EXPECT_EQ(log.ctime(), 0x01020304u);
    EXPECT_EQ(log.u32(kTypeAt), 4u);
    EXPECT_EQ(log.text(kDatetimeAt, kHeaderSize), std::string(kDatetime));
    EXPECT_EQ(log.columns(), (std::vector<std::string>{"N7:0", "F8:1234567890"}));
    EXPECT_EQ(log.record_count(), 2u);
    EXPECT_EQ(log.partial_bytes(), 2u);
    EXPECT_EQ(log.word(0, 0), 7u);
    EXPECT_EQ(log.word(0, 1), 0xFFFFu);
    // 1.5 is 1.1 in binary times 2^0: exponent field 127 and the top fraction bit set, which gives
    // 0x3FC00000.
    EXPECT_EQ(log.word(0, 2), 0x3FC00000u);
    EXPECT_EQ(log.word(1, 2), 2u);
    // Reads past the end fail loudly instead of reading zeros.
    EXPECT_THROW(log.word(2, 0), std::out_of_range);
    // Eight bytes end before nitems at offset 12, so the count itself cannot be read.
    EXPECT_THROW(log_of("VLMRLOG ").record_count(), std::out_of_range);
}

TEST(LogModel, ImageIsTheModulesNewLogWithItsRecords) {
    // Each inner list starts with the time word: {100, 5} is time 100 and value 5 for N7:0.
    const std::string image = log_image({"N7:0"}, {{100, 5}, {101, 6}}, 1700000000u);
    LogBuilder b;
    b.prefix({"N7:0"}, 1700000000u).record(100, {5}).record(101, {6});
    EXPECT_EQ(image, b.bytes());
    EXPECT_EQ(read_log("no such file").size(), 0u);
}

TEST(Files, TempDirIsFreshAndGoesAway) {
    fs::path kept;
    {
        TempDir a;
        TempDir b;
        EXPECT_NE(a.path(), b.path());
        EXPECT_TRUE(fs::is_empty(a.path()));
        // The explicit length keeps the NUL inside the string; without it the literal would end
        // after "x". The write also has to make "sub".
        write_file(a / "sub" / "file.bin", std::string("x\0y", 3));
        append_file(a / "sub" / "file.bin", "z");
        EXPECT_EQ(read_file(a / "sub" / "file.bin"), std::string("x\0yz", 4));
        // The file holds four bytes, so asking for 10 from offset 2 returns the last two.
        EXPECT_EQ(read_at(a / "sub" / "file.bin", 2, 10), "yz");
        const fs::path before = fs::current_path();
        {
            CurrentDir entered(a.path());
            // The temporary directory may be reached through a symbolic link, while the current
            // path comes back resolved.
            EXPECT_EQ(fs::current_path(), fs::canonical(a.path()));
        }
        EXPECT_EQ(fs::current_path(), before);
        // Copied out because the TempDir and its path end with this block.
        kept = a.path();
    }
    EXPECT_FALSE(fs::exists(kept));
}

#if !defined(_WIN32)
TEST(ChildProcess, RunsInTheGivenDirectoryAndEnvironmentAndGivesStatusOutputAndErrors) {
    TempDir dir;
    RunOptions options;
    options.env = {"SUPPORT_TEST_WORD=hello"};
    options.dir = dir.path();
    const RunResult r = run_program(
        "/bin/sh", {"-c", "echo \"$SUPPORT_TEST_WORD\"; pwd; echo oops >&2; exit 3"}, options);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "hello\n" + fs::canonical(dir.path()).string() + "\n");
    EXPECT_EQ(r.err, "oops\n");

    const RunResult merged = run_shell("echo one; echo two >&2; echo three");
    EXPECT_EQ(merged.status, 0);
    EXPECT_EQ(merged.out, "one\ntwo\nthree\n");
    // Unquoted, the apostrophe would open a string and $HOME would be expanded.
    EXPECT_EQ(run_shell("echo " + shell_quoted("it's $HOME")).out, "it's $HOME\n");
    EXPECT_THROW(run_program((dir / "missing").string(), {}), std::runtime_error);
}

TEST(ChildProcess, BackgroundIsWatchedAndStopped) {
    // exec puts sleep in the shell's own process, so the signal sent to that pid ends sleep itself
    // and leaves no child behind.
    Background running("/bin/sh", {"-c", "echo ready; echo late >&2; exec sleep 30"});
    EXPECT_TRUE(running.wait_for("ready\n"));
    EXPECT_FALSE(running.wait_for("never", std::chrono::milliseconds(50)));
    EXPECT_TRUE(running.kill(SIGKILL));

    Background ended("/bin/sh", {"-c", "echo done"});
    // The process's end stops the wait before its 10-second default, and out() still keeps the
    // last text read.
    EXPECT_FALSE(ended.wait_for("more"));
    EXPECT_EQ(ended.out(), "done\n");
    EXPECT_FALSE(ended.kill(SIGKILL)); // it ended by itself
}
#endif

} // namespace
} // namespace support
