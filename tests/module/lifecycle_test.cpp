// Install and deinstall through the real entry: console lines, results,
// clean-up, request codes, the request packet and the instruction table.
#include "module_fixture.h"

#include <cstring>

namespace snaprec_test {
namespace {

using Lifecycle = ModuleTest;

TEST_F(Lifecycle, InstallAndDeinstallPrintTheirLinesAndReleaseEverything) {
    write_list("N7:0 N7:1 F8:0\n");
    EXPECT_EQ(install(), 0u);
    EXPECT_EQ(host->console(), std::string(kInitializing) + kCreating + kCompleted);
    // The key list, the address list and the record buffer; the log stream.
    EXPECT_EQ(host->blocks_outstanding(), 3u);
    EXPECT_EQ(host->streams_open(), 1u);

    host->clear_console();
    EXPECT_EQ(deinstall(), 0u);
    EXPECT_EQ(host->console(), std::string(kDeinstalling) + kDeinstalled);
    expect_nothing_held();
    EXPECT_EQ(read_log("SNAPREC.BIN").size(), 159u);
}

TEST_F(Lifecycle, ReinstallAppendsToTheLogAndSaysItsSize) {
    write_list("N7:0 N7:1 F8:0\n");
    ASSERT_EQ(install(), 0u);
    ASSERT_EQ(deinstall(), 0u);
    host->clear_console();
    EXPECT_EQ(install(), 0u);
    EXPECT_EQ(host->console(), std::string(kInitializing) + size_line(159) + kCompleted);
    EXPECT_EQ(host->blocks_outstanding(), 3u);
}

TEST_F(Lifecycle, RejectedCommandLineStopsBeforeInit) {
    write_list("N7:0\n");
    EXPECT_EQ(install("LOGFILE=first.bin BOGUS"), 1008u);
    // No Deinstalling line and no FAILED line.
    EXPECT_EQ(host->console(), std::string(kInitializing) + "\n\tInvalid Command Line argument");
    expect_nothing_held();
    EXPECT_EQ(host->calls(SLOT_HlpFopen), 0u);
    EXPECT_FALSE(fs::exists("first.bin"));
    EXPECT_FALSE(fs::exists("SNAPREC.BIN"));

    // The name before the bad argument was taken: a later install without
    // LOGFILE= logs there.
    host->clear_console();
    EXPECT_EQ(install(), 0u);
    EXPECT_TRUE(fs::exists("first.bin"));
    EXPECT_FALSE(fs::exists("SNAPREC.BIN"));
}

TEST_F(Lifecycle, MissingListFileFailsWith1001AfterDeinstalling) {
    EXPECT_EQ(install(), 1001u);
    EXPECT_EQ(host->console(), std::string(kInitializing) + kDeinstalling + failed(1001));
    expect_nothing_held();
    EXPECT_FALSE(fs::exists("SNAPREC.BIN"));
}

TEST_F(Lifecycle, FailedInitLeavesTheModuleUninitialised) {
    write_list("");
    EXPECT_EQ(install(), 1002u);
    EXPECT_EQ(host->console(), std::string(kInitializing) +
                                   "\n\tERROR: Unable to read SNAPREC.LST file" + kDeinstalling +
                                   failed(1002));
    expect_nothing_held();
    host->table().set_word("N7:100", 77);
    auto rung = snaprec_rung();
    EXPECT_EQ(rung.scan(true), 1u);
    EXPECT_EQ(word("N7:100"), 1010);
}

TEST_F(Lifecycle, AFailedWriteBufferAllocationGives1000AndHoldsNothing) {
    write_list("N7:0\n");
    host->fail_call(SLOT_HlpMemAlloc, 3); // key list, address list, write buffer
    EXPECT_EQ(install(), 1000u);
    EXPECT_EQ(host->console(), std::string(kInitializing) + kCreating +
                                   "\n\tERROR: Unable to allocate memory for write buffer" +
                                   kDeinstalling + failed(1000));
    expect_nothing_held();
}

TEST_F(Lifecycle, ASecondDeinstallSaysSoAndReleasesNothingMore) {
    write_list("N7:0\n");
    ASSERT_EQ(install(), 0u);
    host->clear_console();
    EXPECT_EQ(deinstall(), 0u);
    const auto frees = host->calls(SLOT_HlpMemFree);
    const auto closes = host->calls(SLOT_HlpFclose);
    EXPECT_EQ(deinstall(), 0u);
    EXPECT_EQ(host->console(),
              std::string(kDeinstalling) + kDeinstalled + kDeinstalling + kDeinstalled);
    EXPECT_EQ(host->calls(SLOT_HlpMemFree), frees);
    EXPECT_EQ(host->calls(SLOT_HlpFclose), closes);
    expect_nothing_held();
}

TEST_F(Lifecycle, DeinstallBeforeAnyInstallCallsNoHost) {
    // No service entry has been given yet: nothing may be called through it.
    EXPECT_EQ(deinstall(), 0u);
    EXPECT_EQ(host->total_calls(), 0u);
    EXPECT_EQ(host->console(), "");
}

TEST_F(Lifecycle, UnknownRequestCodesDoNothing) {
    write_list("N7:0\n");
    for (uint32_t code : {0u, 3u, 0xFFFFu, 0x00010001u, 0x00010002u, 0xFFFFFFFFu}) {
        EXPECT_EQ(module->request(code, kModulePath, nullptr), 0u) << code;
    }
    EXPECT_EQ(host->total_calls(), 0u);
    EXPECT_FALSE(fs::exists("SNAPREC.BIN"));
    // 0x00010001 was no install: the module is still uninitialised.
    auto rung = snaprec_rung();
    rung.scan(true);
    EXPECT_EQ(word("N7:100"), 1010);
}

TEST_F(Lifecycle, OtherRequestsKeepTheServiceEntry) {
    write_list("N7:0\n");
    ASSERT_EQ(install(), 0u);
    TLMREQ packet{};
    packet.req_cmd = 3;
    packet.req_dispatch = nullptr;
    EXPECT_EQ(module->send(packet, nullptr), 0u);
    packet.req_cmd = 2; // a deinstall packet's entry is not taken either
    host->clear_console();
    EXPECT_EQ(module->send(packet, nullptr), 0u);
    EXPECT_EQ(host->console(), std::string(kDeinstalling) + kDeinstalled);
    expect_nothing_held();
}

TEST_F(Lifecycle, NullPathReadsTheListFromTheCurrentDirectory) {
    write_file("SNAPREC.LST", "N7:5\n");
    EXPECT_EQ(install(nullptr, nullptr), 0u);
    ASSERT_EQ(deinstall(), 0u);
    EXPECT_EQ(read_log("SNAPREC.BIN").columns(), std::vector<std::string>{"N7:5"});
}

TEST_F(Lifecycle, NullPathKeepsThePathOfTheLastInstall) {
    write_list("N7:1\n");
    write_file("SNAPREC.LST", "N7:2\n");
    ASSERT_EQ(install(), 0u);
    ASSERT_EQ(deinstall(), 0u);
    fs::remove("SNAPREC.BIN");
    ASSERT_EQ(install(nullptr, nullptr), 0u);
    ASSERT_EQ(deinstall(), 0u);
    EXPECT_EQ(read_log("SNAPREC.BIN").columns(), std::vector<std::string>{"N7:1"});
}

TEST_F(Lifecycle, LongPathIsCutAt258Characters) {
    // Cut to 258 characters the path's last backslash is the one after "plc",
    // so the list is found beside it; uncut it would name a directory that
    // does not exist.
    const std::string path = "plc\\" + std::string(260, 'a') + "\\snaprec.tlm";
    write_list("N7:3\n");
    EXPECT_EQ(install(nullptr, path.c_str()), 0u);
    ASSERT_EQ(deinstall(), 0u);
    EXPECT_EQ(read_log("SNAPREC.BIN").columns(), std::vector<std::string>{"N7:3"});
}

TEST_F(Lifecycle, InstallDeinstallInstallBuildsFreshLists) {
    write_list("N7:0 N7:1\n");
    ASSERT_EQ(install(), 0u);
    ASSERT_EQ(deinstall(), 0u);
    write_list("N7:0 N7:1 N7:2 N7:3 N7:4 N7:5 N7:6 N7:7 N7:8 N7:9 N7:10 N7:11\n");
    ASSERT_EQ(install(), 0u);
    auto rung = snaprec_rung();
    rung.scan(true);
    ASSERT_EQ(deinstall(), 0u);
    const LogReader log = read_log("SNAPREC.BIN");
    EXPECT_EQ(log.nitems(), 12); // counted from 0 again, not 2 + 12
    EXPECT_EQ(log.record_count(), 1u);
    EXPECT_EQ(log.size(), 120u + 13 * 12 + 4 * 13);
}

TEST_F(Lifecycle, TableHasTwoInstructionsAndAnAllZeroRow) {
    ASSERT_EQ(module->instructions().size(), 2u);
    const auto* snap = module->instruction("SNAPREC");
    const auto* close = module->instruction("LOGCLOSE");
    ASSERT_NE(snap, nullptr);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(snap->description, "LOG DATA TO DISK");
    EXPECT_EQ(close->description, "CLOSE LOG DATA FILE");
    EXPECT_EQ(snap->numargs, 2);
    EXPECT_EQ(close->numargs, 1);

    const auto* rows = reinterpret_cast<const uint8_t*>(module->table());
    // Row 0 from offset 55: "ErrCode:" and its NUL, argtype 6, len 1, the same
    // for "FileSiz:", then zeros to the end of the row.
    std::vector<uint8_t> expected;
    for (const char* label : {"ErrCode:", "FileSiz:"}) {
        expected.insert(expected.end(), label, label + 9);
        expected.insert(expected.end(), {6, 0, 1, 0});
    }
    expected.resize(172 - 55, 0);
    EXPECT_EQ(std::vector<uint8_t>(rows + 55, rows + 172), expected);
    // Row 0 before the parameters.
    EXPECT_EQ(std::memcmp(rows, "SNAPREC\0\0\0\0\0\0\0\0\0", 16), 0);
    EXPECT_EQ(std::memcmp(rows + 16, "LOG DATA TO DISK", 17), 0);
    EXPECT_EQ(std::vector<uint8_t>(rows + 33, rows + 48), std::vector<uint8_t>(15, 0));
    EXPECT_EQ(std::vector<uint8_t>(rows + 52, rows + 55), (std::vector<uint8_t>{0, 0, 2}));
    // Row 1 starts at 172; its second parameter is all zero.
    const uint8_t* row1 = rows + 172;
    EXPECT_EQ(std::memcmp(row1, "LOGCLOSE\0", 9), 0);
    EXPECT_EQ(row1[54], 1);
    EXPECT_EQ(std::memcmp(row1 + 55, "ErrCode:\0\x06\0\x01\0", 13), 0);
    EXPECT_EQ(std::vector<uint8_t>(row1 + 68, row1 + 172), std::vector<uint8_t>(104, 0));
    // Row 2 is all zero.
    EXPECT_EQ(std::vector<uint8_t>(rows + 344, rows + 516), std::vector<uint8_t>(172, 0));
}

TEST_F(Lifecycle, InstructionsAnswerTrueWhateverTheState) {
    auto snap = snaprec_rung();
    auto close = logclose_rung();
    host->table().set_word("N7:102", 55);
    EXPECT_EQ(close.scan(true), 1u);
    EXPECT_EQ(word("N7:102"), 0);
    EXPECT_EQ(snap.scan(false), 1u);
    EXPECT_EQ(word("N7:100"), 0);
    EXPECT_EQ(snap.scan(true), 1u);
    EXPECT_EQ(word("N7:100"), 1010);
    EXPECT_EQ(host->total_calls(), 0u);
}

} // namespace
} // namespace snaprec_test
