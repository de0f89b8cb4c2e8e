// Fault injection: each service fails in its own way on the armed call, the
// nth call is counted from arming, and a sweep can fail every call in turn.
#include "test_support.h"
#include "tlmusr.h"

#include <cstring>
#include <vector>

namespace {

using tlmhost::Host;
using tlmhost_test::KitTest;
using tlmhost_test::read_file;
using tlmhost_test::write_file;

// The tests arm a fault on host and then call the Hlp services directly, as a module would, so
// each service's result and the host's own counters can be compared.
class Faults : public KitTest {
protected:
    // An open stream on a file of 20 bytes "ABCDEFGHIJKLMNOPQRST".
    HSTREAM open_sample(const char* mode = "r+b") {
        sample = dir.file("sample.bin");
        write_file(sample, "ABCDEFGHIJKLMNOPQRST");
        return HlpFopen(sample.c_str(), mode);
    }
    // Kept as a member so that a test can read the file again after closing the stream.
    std::string sample;
};

TEST_F(Faults, MemAllocNthCallGivesNull) {
    // The fault is spent once it fires: call 2 fails and call 3 is served again. The failed call
    // must not count as a block, so two are outstanding.
    host.fail_call(SLOT_HlpMemAlloc, 2);
    void* first = HlpMemAlloc(8);
    void* second = HlpMemAlloc(8);
    void* third = HlpMemAlloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(host.blocks_outstanding(), 2u);
    EXPECT_EQ(host.faults_fired(), 1u);
    EXPECT_EQ(host.last_fault_slot(), SLOT_HlpMemAlloc);
    HlpMemFree(first);
    HlpMemFree(third);
}

TEST_F(Faults, MemReAllocFailureKeepsTheOldBlock) {
    auto* p = static_cast<char*>(HlpMemAlloc(4));
    std::memcpy(p, "KEEP", 4);
    host.fail_call(SLOT_HlpMemReAlloc);
    // As with C's realloc, a failure leaves the old block valid and still owned by the caller. The
    // host must therefore keep counting one block of 4 bytes, not 400.
    EXPECT_EQ(HlpMemReAlloc(p, 400), nullptr);
    EXPECT_EQ(host.blocks_outstanding(), 1u);
    EXPECT_EQ(host.bytes_outstanding(), 4u);
    EXPECT_EQ(std::memcmp(p, "KEEP", 4), 0);
    EXPECT_EQ(HlpMemFree(p), 0); // still the host's block
    EXPECT_EQ(host.blocks_outstanding(), 0u);
}

TEST_F(Faults, FopenGivesNullAndCreatesNothing) {
    // The mode w+b would create the file, so the fault must take effect before the file system is
    // touched.
    host.fail_call(SLOT_HlpFopen);
    EXPECT_EQ(HlpFopen(dir.file("new.bin").c_str(), "w+b"), nullptr);
    EXPECT_FALSE(tlmhost_test::fs::exists(dir.file("new.bin")));
    EXPECT_EQ(host.streams_open(), 0u);
}

TEST_F(Faults, ShortReadTransfersExactlyTheGivenBytes) {
    HSTREAM fp = open_sample();
    ASSERT_NE(fp, nullptr);
    char buf[21] = {};
    // Call 1 is cut to 6 bytes. The result counts whole items of 4, hence 1, but all 6 bytes reach
    // the buffer and move the position; a caller cannot tell the position from the item count.
    host.fail_call(SLOT_HlpFread, 1, 6);
    EXPECT_EQ(HlpFread(buf, 4, 5, fp), 1u); // 6 bytes: one whole item
    EXPECT_EQ(std::string(buf), "ABCDEF");
    EXPECT_EQ(HlpFtell(fp), 6);
    // By default nothing is transferred.
    host.fail_call(SLOT_HlpFread);
    // The buffer keeps its old bytes and the position stays 6, so the next read can succeed with
    // the 14 bytes that are left.
    EXPECT_EQ(HlpFread(buf, 1, 13, fp), 0u);
    EXPECT_EQ(HlpFtell(fp), 6);
    // The next read is whole again.
    EXPECT_EQ(HlpFread(buf, 1, 4, fp), 4u);
    HlpFclose(fp);
}

TEST_F(Faults, ShortWriteTransfersExactlyTheGivenBytes) {
    const std::string name = dir.file("out.bin");
    HSTREAM fp = HlpFopen(name.c_str(), "w+b");
    ASSERT_NE(fp, nullptr);
    const char record[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                             '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    // The second write from now on is cut to 10 bytes; the first goes through whole.
    host.fail_call(SLOT_HlpFwrite, 2, 10);
    EXPECT_EQ(HlpFwrite(record, 4, 4, fp), 4u);
    EXPECT_EQ(HlpFwrite(record, 4, 4, fp), 2u); // 10 bytes: two whole items
    host.fail_call(SLOT_HlpFwrite, 1, 1000);    // more than asked: the whole request
    EXPECT_EQ(HlpFwrite(record, 4, 1, fp), 1u);
    host.fail_call(SLOT_HlpFwrite);
    EXPECT_EQ(HlpFwrite(record, 13, 1, fp), 0u);
    HlpFclose(fp);
    // The file must hold 16 + 10 + 4 = 30 bytes. The last write, failed with no byte count, adds
    // nothing.
    EXPECT_EQ(read_file(name),
              std::string(record, 16) + std::string(record, 10) + std::string(record, 4));
}

TEST_F(Faults, FailedStreamCallsLeaveTheStreamAndTheFileAsTheyWere) {
    HSTREAM fp = open_sample();
    ASSERT_NE(fp, nullptr);
    // Position 5 is the mark for what follows: the failed seek to the end must not move to 20, and
    // the failed HlpFgets must not consume anything, so the next line read starts at F.
    EXPECT_EQ(HlpFseek(fp, 5, 0), 0);
    host.fail_call(SLOT_HlpFseek);
    EXPECT_EQ(HlpFseek(fp, 0, 2), -1);
    EXPECT_EQ(HlpFtell(fp), 5); // not moved
    host.fail_call(SLOT_HlpFtell);
    EXPECT_EQ(HlpFtell(fp), -1);
    host.fail_call(SLOT_HlpFilelength);
    EXPECT_EQ(HlpFilelength(fp), -1);
    char line[81];
    host.fail_call(SLOT_HlpFgets);
    EXPECT_EQ(HlpFgets(line, 80, fp), nullptr);
    ASSERT_EQ(HlpFgets(line, 80, fp), line); // nothing was consumed
    EXPECT_EQ(std::string(line), "FGHIJKLMNOPQRST");
    // The stream is now at its end, where -1 would come back even without a fault. The count of
    // eight faults at the end of the test shows that this one did fire.
    host.fail_call(SLOT_HlpFgetc);
    EXPECT_EQ(HlpFgetc(fp), -1);
    host.fail_call(SLOT_HlpFputc);
    EXPECT_EQ(HlpFputc('x', fp), -1);
    host.fail_call(SLOT_HlpFputs);
    EXPECT_EQ(HlpFputs("xyz", fp), -1);
    host.fail_call(SLOT_HlpFclose);
    EXPECT_EQ(HlpFclose(fp), -1);
    EXPECT_EQ(host.streams_open(), 0u); // closed all the same
    EXPECT_EQ(read_file(sample), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(host.faults_fired(), 8u);
}

TEST_F(Faults, DataTableServicesFailOnTheArmedCallOnly) {
    // Only the third call fails; the same address is served on the next one, so the fault belongs
    // to the call and not to the address.
    host.fail_call(SLOT_HlpDtWordPtr, 3);
    EXPECT_NE(HlpDtWordPtr(7, 0, 0), nullptr);
    EXPECT_NE(HlpDtWordPtr(7, 1, 0), nullptr);
    EXPECT_EQ(HlpDtWordPtr(7, 2, 0), nullptr);
    EXPECT_NE(HlpDtWordPtr(7, 2, 0), nullptr);
    char text[] = "N7:0";
    char* s = text;
    BINADDR a{};
    host.fail_call(SLOT_HlpAddressParse);
    // Here 0 is the failure and -1 the success, the reverse of the stream calls. The failed call
    // must leave s where it was, or the second parse would not find N7:0.
    EXPECT_EQ(HlpAddressParse(&s, &a), 0);
    EXPECT_EQ(HlpAddressParse(&s, &a), -1);
}

TEST_F(Faults, CountedFromArmingAndReplacedByRearming) {
    // Two calls made before arming. If they counted, the fault armed below would be past its turn
    // already.
    HlpMemFree(HlpMemAlloc(1));
    HlpMemFree(HlpMemAlloc(1));
    host.fail_call(SLOT_HlpMemAlloc, 2);
    host.fail_call(SLOT_HlpMemAlloc, 1); // replaces the fault above
    EXPECT_EQ(HlpMemAlloc(1), nullptr);
    void* p = HlpMemAlloc(1);
    EXPECT_NE(p, nullptr);
    HlpMemFree(p);
    // Calls of other slots do not count towards a slot's fault.
    host.fail_call(SLOT_HlpDtWordPtr, 2);
    HlpMemFree(HlpMemAlloc(1));
    EXPECT_NE(HlpDtWordPtr(7, 0, 0), nullptr);
    EXPECT_EQ(HlpDtWordPtr(7, 0, 0), nullptr);
}

TEST_F(Faults, AndLaterFailsEveryCallFromTheNth) {
    // The arguments are the slot, the first call to fail, no bytes let through, and true for every
    // later call as well. Six calls therefore give one success and five faults.
    host.fail_call(SLOT_HlpDtWordPtr, 2, 0, true);
    EXPECT_NE(HlpDtWordPtr(7, 0, 0), nullptr);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(HlpDtWordPtr(7, 0, 0), nullptr) << i;
    }
    EXPECT_EQ(host.faults_fired(), 5u);
    // Clearing disarms the fault and also sets the counter of fired faults back to 0.
    host.clear_faults();
    EXPECT_NE(HlpDtWordPtr(7, 0, 0), nullptr);
    EXPECT_EQ(host.faults_fired(), 0u);
}

TEST_F(Faults, ServicesWithoutAFailureModeAreServed) {
    EXPECT_FALSE(Host::can_fail(SLOT_HlpPrintf));
    EXPECT_FALSE(Host::can_fail(SLOT_HlpMemFree));
    // Arming a service that has no way to report failure is accepted but has no effect: the text
    // is printed, the block is freed, and no fault is counted.
    host.fail_call(SLOT_HlpPrintf);
    HlpPrintf("still %s", "printed");
    EXPECT_EQ(host.console(), "still printed");
    void* p = HlpMemAlloc(1);
    host.fail_call(SLOT_HlpMemFree);
    HlpMemFree(p);
    EXPECT_EQ(host.blocks_outstanding(), 0u);
    EXPECT_EQ(host.faults_fired(), 0u);
}

// An operation of several services, as a module's install would run them.
void operation(const std::string& name) {
    // Both results are tested before use, so the operation runs to its end whichever call fails,
    // and releases what it did get. Without a fault it makes seven calls; if HlpFopen fails it
    // makes only four.
    void* block = HlpMemAlloc(32);
    HSTREAM fp = HlpFopen(name.c_str(), "w+b");
    HlpPrintf("\nopening %s", "log");
    if (fp != nullptr) {
        HlpFwrite("0123456789", 1, 10, fp);
        HlpFseek(fp, 0, 2);
        HlpFclose(fp);
    }
    if (block != nullptr) {
        HlpMemFree(block);
    }
}

TEST_F(Faults, SweepFailsEachCallInTurn) {
    const std::string name = dir.file("sweep.bin");
    host.record_calls(true);
    operation(name);
    // A copy of the calls of the run without faults. The loop clears the host's log on each pass,
    // so a reference would lose the list it compares with.
    const std::vector<TLM_SLOT> calls = host.call_log();
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0], SLOT_HlpMemAlloc);
    EXPECT_EQ(calls[1], SLOT_HlpFopen);
    EXPECT_EQ(calls[2], SLOT_HlpPrintf);

    // Calls are counted from 1, the list from 0, so call k is calls[k - 1]. Up to call k nothing
    // has failed, hence the sequence must match the first run that far; after it the run may be
    // shorter.
    for (uint32_t k = 1; k <= calls.size(); ++k) {
        host.clear_faults();
        // Without this, index k - 1 would still point into the log of an earlier pass.
        host.clear_call_log();
        host.fail_any_call(k);
        operation(name);
        const TLM_SLOT failed = calls[k - 1];
        ASSERT_GE(host.call_log().size(), k);
        EXPECT_EQ(host.call_log()[k - 1], failed) << k;
        if (Host::can_fail(failed)) {
            EXPECT_EQ(host.faults_fired(), 1u) << k;
            EXPECT_EQ(host.last_fault_slot(), failed) << k;
        } else {
            // HlpPrintf and HlpMemFree cannot fail, so when call k is one of them the run goes
            // through without a fault.
            EXPECT_EQ(host.faults_fired(), 0u) << k;
        }
        // Nothing may be left over, whichever call failed. This holds for a failed HlpFclose too,
        // since it closes the stream all the same.
        EXPECT_EQ(host.blocks_outstanding(), 0u) << k;
        EXPECT_EQ(host.streams_open(), 0u) << k;
    }
    // The bytes of a sweep's fault reach a failing write too: call 4 is the
    // write.
    host.clear_faults();
    host.fail_any_call(4, 3); // the write, 3 bytes through
    operation(name);
    // Of the ten bytes asked for, only the first three reach the file; the seek and close after
    // the short write still run.
    EXPECT_EQ(read_file(name), "012");
}

} // namespace
