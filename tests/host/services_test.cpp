// The service entry reached through the kit's real stubs: console capture,
// memory and stream tracking, data-table services, unserved slots, counters.
#include "test_support.h"
#include "tlmusr.h"

#include <cstring>
#include <sstream>
#include <vector>

namespace {

using tlmhost::Host;
using tlmhost_test::KitTest;
using tlmhost_test::read_file;
using tlmhost_test::write_file;

using Console = KitTest;

// The KitTest constructor points __vp_dispatch at the host's entry, so each HlpPrintf below runs
// through the kit's stub into the fixture's host, which collects the formatted text.
TEST_F(Console, CapturesEveryPrintInOrderByteForByte) {
    std::ostringstream echo;
    host.set_echo(&echo);
    HlpPrintf("\n%s: Initializing...", "SNAPREC");
    HlpPrintf("\n%s: Log File Size is %ld bytes", "SNAPREC", 159L);
    HlpPrintf("\n\tERROR: Invalid Velmor Address - %s", "X9:1");
    HlpPrintf("\n%s: Initialization FAILED. EC=%d", "SNAPREC", 1020);
    const std::string expected = "\nSNAPREC: Initializing..."
                                 "\nSNAPREC: Log File Size is 159 bytes"
                                 "\n\tERROR: Invalid Velmor Address - X9:1"
                                 "\nSNAPREC: Initialization FAILED. EC=1020";
    // The captured text keeps its leading line break, unlike the echo checked next, so a test that
    // compares console() has to include it.
    EXPECT_EQ(host.console(), expected);
    // The echo leaves out the first line break: it starts with no blank line.
    EXPECT_EQ(echo.str(), expected.substr(1));
    // Clearing empties the capture, which lets a test compare the lines of one later step alone.
    host.clear_console();
    EXPECT_EQ(host.console(), "");
}

// The result is the length of the formatted text: 3000 characters plus the two angle brackets give
// 3002. A fixed buffer smaller than that in the print path would show as a shorter text or another
// count.
TEST_F(Console, PrintfKeepsALongTextWholeAndReturnsItsLength) {
    const std::string long_text(3000, 'x');
    EXPECT_EQ(HlpPrintf("<%s>", long_text.c_str()), 3002);
    EXPECT_EQ(host.console(), "<" + long_text + ">");
    // An empty text returns 0 and adds nothing, so the size stays at 3002.
    EXPECT_EQ(HlpPrintf("%s", ""), 0);
    EXPECT_EQ(host.console().size(), 3002u);
}

TEST_F(KitTest, NoCurrentHostAnswersZero) {
    {
        // Constructing a second Host makes it the current one in place of the fixture's, although
        // the stubs still go through the same entry.
        Host other; // current while it lives
        EXPECT_EQ(Host::current(), &other);
        HlpPrintf("to the other");
        EXPECT_EQ(other.console(), "to the other");
    }
    // Destroying the current host does not hand the role back to the fixture's host. Until
    // make_current() is called, services answer null or 0.
    EXPECT_EQ(Host::current(), nullptr);
    EXPECT_EQ(HlpMemAlloc(16), nullptr);
    EXPECT_EQ(HlpPrintf("lost"), 0);
    host.make_current();
    // The empty console and the zero count show that neither the text sent to the other host nor
    // the calls made without a host reached this one.
    EXPECT_EQ(host.console(), "");
    EXPECT_EQ(host.total_calls(), 0u);
}

using Memory = KitTest;

TEST_F(Memory, BlocksAreTrackedUntilFreed) {
    // The two blocks are 10 * 8 = 80 and 13 * 10 = 130 bytes, together the 210 expected below.
    void* a = HlpMemAlloc(10 * 8);
    void* b = HlpMemAlloc(13 * 10);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(host.blocks_outstanding(), 2u);
    EXPECT_EQ(host.bytes_outstanding(), 210u);
    // Fresh memory is not zero: code that relies on zeroed blocks shows up.
    EXPECT_EQ(static_cast<unsigned char*>(a)[0], 0xA5);
    HlpMemFree(a);
    HlpMemFree(b);
    EXPECT_EQ(host.blocks_outstanding(), 0u);
    // A free of a block that the host handed out and still tracks is not counted as a bad one.
    EXPECT_EQ(host.bad_blocks(), 0u);
}

TEST_F(Memory, ReAllocKeepsTheContents) {
    auto* p = static_cast<char*>(HlpMemAlloc(8));
    std::memcpy(p, "ABCDEFGH", 8);
    // The block may move when it grows, so p must not be used after this call; q is the one to
    // free.
    auto* q = static_cast<char*>(HlpMemReAlloc(p, 4000));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::memcmp(q, "ABCDEFGH", 8), 0);
    // The grown block replaces the old one in the books: still one block, and 4000 bytes rather
    // than 4008.
    EXPECT_EQ(host.blocks_outstanding(), 1u);
    EXPECT_EQ(host.bytes_outstanding(), 4000u);
    // A null block allocates.
    void* r = HlpMemReAlloc(nullptr, 5);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(host.blocks_outstanding(), 2u);
    HlpMemFree(q);
    HlpMemFree(r);
    EXPECT_EQ(host.blocks_outstanding(), 0u);
}

TEST_F(Memory, UnknownBlocksAreCaught) {
    int local = 0;
    // The address of a local variable did not come from HlpMemAlloc. Free answers -1 and ReAlloc
    // null, and each refusal adds one to bad_blocks().
    EXPECT_EQ(HlpMemFree(&local), -1);
    EXPECT_EQ(HlpMemReAlloc(&local, 8), nullptr);
    void* p = HlpMemAlloc(4);
    HlpMemFree(p);
    EXPECT_EQ(HlpMemFree(p), -1); // freed twice
    // The three are the free and the reallocation of the local variable and the second free of p.
    EXPECT_EQ(host.bad_blocks(), 3u);
    // Freeing null is accepted with 0, as with the C library's free, and does not count as a bad
    // block.
    EXPECT_EQ(HlpMemFree(nullptr), 0);
    EXPECT_EQ(host.bad_blocks(), 3u);
}

TEST_F(Memory, HostReleasesWhatIsLeft) {
    // Under the sanitizers a leak here would show.
    Host* other = new Host;
    // The new host is the current one, so the block is booked there. Its address is dropped, which
    // leaves the host's own record as the one way to release it.
    HlpMemAlloc(100);
    EXPECT_EQ(other->blocks_outstanding(), 1u);
    delete other;
    host.make_current();
}

using Streams = KitTest;

TEST_F(Streams, WhatIsWrittenIsReadBackAfterASeek) {
    const std::string name = dir.file("log.bin");
    // The mode "w+b" creates or empties the file and allows both writing and reading, which the
    // read after the seek needs.
    HSTREAM fp = HlpFopen(name.c_str(), "w+b");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(host.streams_open(), 1u);
    EXPECT_EQ(host.open_stream_names(), std::vector<std::string>{name});
    const uint32_t words[3] = {1, 2, 3};
    EXPECT_EQ(HlpFwrite(words, 4, 3, fp), 3u);
    EXPECT_EQ(HlpFtell(fp), 12);
    EXPECT_EQ(HlpFilelength(fp), 12);
    EXPECT_EQ(HlpFtell(fp), 12); // the length leaves the position alone
    EXPECT_EQ(HlpFseek(fp, 0, 0), 0);
    uint32_t back[4] = {};
    // Four items are asked for but 12 bytes hold three, so the result counts whole items read and
    // back[3] stays 0.
    EXPECT_EQ(HlpFread(back, 4, 4, fp), 3u); // only 3 whole items there
    EXPECT_EQ(back[2], 3u);
    // Origin 2 counts from the end: 12 - 4 = 8, the start of the third word.
    EXPECT_EQ(HlpFseek(fp, -4, 2), 0);
    EXPECT_EQ(HlpFtell(fp), 8);
    EXPECT_EQ(HlpFseek(fp, 0, 1), 0);
    EXPECT_EQ(HlpFseek(fp, 0, 3), -1); // no such origin
    // The three characters go to offsets 8, 9 and 10, over the bytes 03 00 00 of the third word.
    // Its last byte stays 0.
    EXPECT_EQ(HlpFputc('Z', fp), 'Z');
    EXPECT_EQ(HlpFputs("yz", fp), 0);
    // An update stream needs a seek between writing and reading; here it also goes back to the
    // 'Z'.
    EXPECT_EQ(HlpFseek(fp, 8, 0), 0);
    EXPECT_EQ(HlpFgetc(fp), 'Z');
    EXPECT_EQ(HlpFclose(fp), 0);
    EXPECT_EQ(host.streams_open(), 0u);
    // The explicit length of 12 is needed because the bytes contain NULs. The words are expected
    // with their low byte first.
    EXPECT_EQ(read_file(name), std::string("\1\0\0\0\2\0\0\0Zyz\0", 12));
}

TEST_F(Streams, FgetsFollowsTheStandardLimit) {
    // 100 characters on one line, then a short line, then end of file.
    const std::string name = dir.file("list.lst");
    write_file(name, std::string(100, 'A') + "\nN7:0\r\n");
    HSTREAM fp = HlpFopen(name.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    char buf[81];
    // A limit of 80 leaves room for 79 characters and the NUL, so the first call stops inside the
    // line and 21 of the 100 letters remain for the next.
    ASSERT_EQ(HlpFgets(buf, 80, fp), buf);
    EXPECT_EQ(std::strlen(buf), 79u); // limit - 1 characters
    ASSERT_EQ(HlpFgets(buf, 80, fp), buf);
    EXPECT_EQ(std::string(buf), std::string(21, 'A') + "\n");
    ASSERT_EQ(HlpFgets(buf, 80, fp), buf);
    // Only the first four characters are compared, because a text-mode read may turn "\r\n" into
    // "\n" on one platform and keep it on another.
    EXPECT_EQ(std::string(buf).substr(0, 4), "N7:0");
    EXPECT_EQ(HlpFgets(buf, 80, fp), nullptr);
    // A limit of 0 has no room even for the closing NUL, so the answer is null.
    EXPECT_EQ(HlpFgets(buf, 0, fp), nullptr);
    HlpFclose(fp);
}

TEST_F(Streams, FopenGivesNullForAMissingFileOrABadMode) {
    EXPECT_EQ(HlpFopen(dir.file("missing.lst").c_str(), "r"), nullptr);
    EXPECT_EQ(HlpFopen(dir.file("x").c_str(), "rw"), nullptr); // not a mode
    EXPECT_EQ(HlpFopen(dir.file("x").c_str(), "q"), nullptr);
    EXPECT_EQ(HlpFopen(dir.file("x").c_str(), "w++"), nullptr);
    EXPECT_EQ(HlpFopen(nullptr, "r"), nullptr);
    EXPECT_EQ(HlpFopen(dir.file("x").c_str(), nullptr), nullptr);
    // A refused open must leave no entry behind, or the host would report a stream that no caller
    // can close.
    EXPECT_EQ(host.streams_open(), 0u);
}

TEST_F(Streams, BackslashesSeparateDirectories) {
    tlmhost_test::fs::create_directories(dir.path() / "plc");
    write_file(dir.file("plc/SNAPREC.LST"), "N7:0\n");
    // The path mixes the native directory with backslashes. Where the system does not treat a
    // backslash as a separator, the host has to convert it for the file to be found.
    const std::string name = dir.path().string() + "\\plc\\SNAPREC.LST";
    HSTREAM fp = HlpFopen(name.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    char buf[81];
    ASSERT_NE(HlpFgets(buf, 80, fp), nullptr);
    EXPECT_EQ(std::string(buf), "N7:0\n");
    HlpFclose(fp);
}

TEST_F(Streams, BadHandlesAreCaught) {
    HSTREAM fp = HlpFopen(dir.file("a.bin").c_str(), "w+b");
    ASSERT_NE(fp, nullptr);
    HlpFclose(fp);
    // The same handle after its close, a null one and a made-up one.
    HSTREAM made_up = reinterpret_cast<HSTREAM>(static_cast<uintptr_t>(0x1234));
    char buf[16] = {};
    // The handles are passed to seven services each, and every one answers with its own failure
    // value: 0 items, null or -1.
    for (HSTREAM bad : {fp, static_cast<HSTREAM>(nullptr), made_up}) {
        EXPECT_EQ(HlpFwrite(buf, 1, 4, bad), 0u);
        EXPECT_EQ(HlpFread(buf, 1, 4, bad), 0u);
        EXPECT_EQ(HlpFgets(buf, 16, bad), nullptr);
        EXPECT_EQ(HlpFseek(bad, 0, 2), -1);
        EXPECT_EQ(HlpFtell(bad), -1);
        EXPECT_EQ(HlpFgetc(bad), -1);
        EXPECT_EQ(HlpFclose(bad), -1);
    }
    // Three handles times seven calls make 21. A service added to the loop raises this by three.
    EXPECT_EQ(host.bad_handles(), 21u);
    // A new stream never gets the handle of a closed one.
    HSTREAM again = HlpFopen(dir.file("a.bin").c_str(), "r+b");
    // Were the handle reused, a stale copy of fp would quietly act on the new stream instead of
    // being caught.
    EXPECT_NE(again, fp);
    HlpFclose(again);
}

TEST_F(Streams, HostClosesWhatIsLeft) {
    const std::string name = dir.file("left.bin");
    auto* other = new Host;
    HSTREAM fp = HlpFopen(name.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    HlpFwrite("abc", 1, 3, fp);
    delete other; // closes, and so flushes, the stream
    // The deleted host was the current one, so the fixture's host has to be made current again.
    host.make_current();
    EXPECT_EQ(read_file(name), "abc");
}

using DataTableServices = KitTest;

TEST_F(DataTableServices, WordPtrGivesTheTableStorage) {
    // The stub returns the table's own address rather than a copy, so a write through the pointer
    // changes the table directly.
    EXPECT_EQ(HlpDtWordPtr(7, 5, 0), host.table().word_ptr(7, 5, 0));
    EXPECT_EQ(HlpDtWordPtr(4, 1, 2), host.table().word_ptr(4, 1, 2));
    EXPECT_NE(HlpDtWordPtr(8, 0, 0), nullptr);
    // Null answers an element past the end of the file, a second word in an integer element, and a
    // file number that does not exist. A timer element, by contrast, has a word 2, as used above.
    EXPECT_EQ(HlpDtWordPtr(7, 256, 0), nullptr);
    EXPECT_EQ(HlpDtWordPtr(7, 0, 1), nullptr);
    EXPECT_EQ(HlpDtWordPtr(99, 0, 0), nullptr);
    // The same address that worked above gives null once its file is gone, so a caller has to
    // check the pointer at each request.
    host.table().remove_file(7);
    EXPECT_EQ(HlpDtWordPtr(7, 5, 0), nullptr);
}

TEST_F(DataTableServices, AddressParseFillsTheAddressOrLeavesItUntouched) {
    char text[] = "T4:2.ACC";
    char* s = text;
    BINADDR a{};
    // Success is -1 and failure 0 here. Code that tests for a positive result would take a good
    // address for a bad one.
    EXPECT_EQ(HlpAddressParse(&s, &a), -1);
    // The text gives file 4 and element 2; .ACC is word 2, and a bit of -1 means that the address
    // names a whole word.
    EXPECT_EQ(tlmhost_test::fields(a), (tlmhost_test::AddrFields{0, SFT_TIMER, 4, 2, 2, -1}));
    EXPECT_EQ(s, text + 8); // moved past the address

    char bad[] = "N7:9999";
    s = bad;
    BINADDR untouched;
    std::memset(&untouched, 0x77, sizeof untouched);
    // The record is filled with 0x77 so that a single byte written by the failed parse shows in
    // the memcmp below.
    BINADDR b = untouched;
    EXPECT_EQ(HlpAddressParse(&s, &b), 0);
    EXPECT_EQ(std::memcmp(&b, &untouched, sizeof b), 0);
    EXPECT_EQ(s, bad);
    EXPECT_EQ(HlpAddressParse(nullptr, &b), 0);
    // Both a null pointer to the text and a pointer to a null text are refused.
    char* null_text = nullptr;
    EXPECT_EQ(HlpAddressParse(&null_text, &b), 0);
}

using Slots = KitTest;

TEST_F(Slots, UnservedSlotsAnswerZeroAndAreCounted) {
    DT_T section = SFT_BIT;
    uint32_t elements = 77;
    // The outputs hold known values before the call, so an unserved slot that wrote to them would
    // be noticed.
    EXPECT_EQ(HlpDtReadFileTypeSize(7, &section, &elements), 0);
    EXPECT_EQ(section, SFT_BIT); // untouched
    EXPECT_EQ(elements, 77u);
    char buf[8] = "abc";
    EXPECT_EQ(HlpSprintf(buf, "%d", 5), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(dprint("x"), 0);
    EXPECT_EQ(HlpVecGet(3), nullptr);
    EXPECT_EQ(HlpPciBiosWriteConfigDword(1, 2, 3), 0);
    EXPECT_EQ(host.console(), "");
    EXPECT_EQ(host.calls(SLOT_HlpDtReadFileTypeSize), 1u);
    EXPECT_EQ(host.calls(SLOT_HlpSprintf), 1u);
    EXPECT_EQ(host.calls(SLOT_dprint), 1u);
    EXPECT_EQ(host.calls(SLOT_HlpVecGet), 1u);
    EXPECT_EQ(host.calls(SLOT_HlpPciBiosWriteConfigDword), 1u);
    // Unserved calls count towards the total like served ones: five stubs were called, once each.
    EXPECT_EQ(host.total_calls(), 5u);
}

TEST_F(Slots, CallsAreCountedPerSlotAndInTotal) {
    void* p = HlpMemAlloc(4);
    HlpMemFree(p);
    HlpPrintf("a");
    HlpPrintf("b");
    EXPECT_EQ(host.calls(SLOT_HlpMemAlloc), 1u);
    EXPECT_EQ(host.calls(SLOT_HlpMemFree), 1u);
    EXPECT_EQ(host.calls(SLOT_HlpPrintf), 2u);
    EXPECT_EQ(host.calls(SLOT_HlpFopen), 0u);
    EXPECT_EQ(host.total_calls(), 4u);
    // Offsets that name no slot are counted apart and answered with 0.
    EXPECT_EQ(tlmhost_service_entry(3), 0u);
    EXPECT_EQ(tlmhost_service_entry(4 * TLM_SLOT_COUNT), 0u);
    EXPECT_EQ(host.bad_slot_calls(), 2u);
    // The two bad offsets are left out of the total, which stays at one allocation, one free and
    // two prints.
    EXPECT_EQ(host.total_calls(), 4u);
    host.reset_counters();
    EXPECT_EQ(host.total_calls(), 0u);
    EXPECT_EQ(host.calls(SLOT_HlpPrintf), 0u);
    EXPECT_STREQ(tlmhost::slot_name(SLOT_HlpAddressParse), "HlpAddressParse");
}

} // namespace
