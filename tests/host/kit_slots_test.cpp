// The kit's 44 stubs against the host's service table: every stub reaches the
// host under its own slot and name, and a fault armed on its slot fires
// exactly when the service has a failure mode. The table below is written out
// on its own, in the host's slot order, apart from the kit's list.
#include "test_support.h"
#include "tlmusr.h"

#include <functional>
#include <vector>

namespace {

using tlmhost::Host;
using tlmhost_test::KitTest;

// Calls each stub once from a table in which the row index is the slot number. Row k must be
// logged by the host as slot k, bear the name the host gives that slot, and agree with
// Host::can_fail. The first test checks this routing; the second arms a fault on each slot in turn
// and checks that it fires or is ignored. A new service therefore needs its row at exactly its
// slot's position, with arguments the host can serve, since the calls really reach it.
struct StubRow {
    const char* name;
    bool can_fail;
    std::function<void()> call; // the stub with harmless arguments
};

const std::vector<StubRow>& stubs() {
    // Built once, on the first call, and shared by both tests. The rows carry no slot number, so
    // moving one changes which slot it is checked against.
    static const std::vector<StubRow> rows = {
        {"HlpInputsPut", false, [] { HlpInputsPut(0, nullptr, 0); }},
        {"HlpOutputsGet", false, [] { HlpOutputsGet(0, nullptr, 0); }},
        {"HlpMemAlloc", true, [] { HlpMemAlloc(0); }},
        {"HlpMemReAlloc", true, [] { HlpMemReAlloc(nullptr, 0); }},
        {"HlpMemFree", false, [] { HlpMemFree(nullptr); }},
        {"HlpPrintf", false, [] { HlpPrintf("%s", ""); }},
        {"HlpDtWordPtr", true, [] { HlpDtWordPtr(0, 0, 0); }},
        {"HlpDtReadFileTypeSize", false, [] { HlpDtReadFileTypeSize(0, nullptr, nullptr); }},
        {"HlpFopen", true, [] { HlpFopen(nullptr, nullptr); }},
        {"HlpFread", true, [] { HlpFread(nullptr, 0, 0, nullptr); }},
        {"HlpFgetc", true, [] { HlpFgetc(nullptr); }},
        {"HlpFputc", true, [] { HlpFputc(0, nullptr); }},
        {"HlpFwrite", true, [] { HlpFwrite(nullptr, 0, 0, nullptr); }},
        {"HlpFclose", true, [] { HlpFclose(nullptr); }},
        {"HlpFgets", true, [] { HlpFgets(nullptr, 0, nullptr); }},
        {"HlpFputs", true, [] { HlpFputs(nullptr, nullptr); }},
        {"HlpFtell", true, [] { HlpFtell(nullptr); }},
        {"HlpFseek", true, [] { HlpFseek(nullptr, 0, 0); }},
        {"HlpFprintf", false, [] { HlpFprintf(nullptr, "%s", ""); }},
        {"HlpSetMode", false, [] { HlpSetMode(nullptr, 0); }},
        {"HlpFilelength", true, [] { HlpFilelength(nullptr); }},
        {"HlpSprintf", false, [] { HlpSprintf(nullptr, "%s", ""); }},
        {"HlpTimerInstall", false, [] { HlpTimerInstall(nullptr, 0); }},
        {"HlpTimerDeinstall", false, [] { HlpTimerDeinstall(0); }},
        {"HlpIntHandlerInstall", false, [] { HlpIntHandlerInstall(0, nullptr); }},
        {"HlpIntHandlerDeinstall", false, [] { HlpIntHandlerDeinstall(0); }},
        {"HlpVecSet", false, [] { HlpVecSet(0, nullptr); }},
        {"HlpVecGet", false, [] { HlpVecGet(0); }},
        {"HlpVecRestore", false, [] { HlpVecRestore(0); }},
        {"HlpMapPhysical", false, [] { HlpMapPhysical(0, 0); }},
        {"HlpPtimerSet", false, [] { HlpPtimerSet(nullptr, 0); }},
        {"HlpPtimerPoll", false, [] { HlpPtimerPoll(nullptr); }},
        {"HlpAddressParse", true, [] { HlpAddressParse(nullptr, nullptr); }},
        {"HlpWordsPut", false, [] { HlpWordsPut(0, 0, nullptr, 0); }},
        {"HlpWordsGet", false, [] { HlpWordsGet(0, 0, nullptr, 0); }},
        {"dprint", false, [] { dprint("%s", ""); }},
        {"HlpPciBiosFindDevice", false, [] { HlpPciBiosFindDevice(0, 0, 0, nullptr); }},
        {"HlpPciBiosFindClass", false, [] { HlpPciBiosFindClass(0, 0, nullptr); }},
        {"HlpPciBiosReadConfigByte", false, [] { HlpPciBiosReadConfigByte(0, 0, nullptr); }},
        {"HlpPciBiosReadConfigWord", false, [] { HlpPciBiosReadConfigWord(0, 0, nullptr); }},
        {"HlpPciBiosReadConfigDword", false, [] { HlpPciBiosReadConfigDword(0, 0, nullptr); }},
        {"HlpPciBiosWriteConfigByte", false, [] { HlpPciBiosWriteConfigByte(0, 0, 0); }},
        {"HlpPciBiosWriteConfigWord", false, [] { HlpPciBiosWriteConfigWord(0, 0, 0); }},
        {"HlpPciBiosWriteConfigDword", false, [] { HlpPciBiosWriteConfigDword(0, 0, 0); }},
    };
    return rows;
}

using KitSlots = KitTest;

TEST_F(KitSlots, EveryStubReachesTheHostUnderItsOwnSlotAndName) {
    // Has to stop the test: the loop indexes stubs() up to TLM_SLOT_COUNT and would read past the
    // end of a shorter table.
    ASSERT_EQ(stubs().size(), size_t{TLM_SLOT_COUNT});
    host.record_calls(true);
    for (uint32_t k = 0; k < TLM_SLOT_COUNT; ++k) {
        const StubRow& row = stubs()[k];
        host.clear_call_log();
        row.call();
        // Compares the whole log with a list of one, so a stub that made no host call, or two,
        // fails just like one that used the wrong slot.
        EXPECT_EQ(host.call_log(), std::vector<TLM_SLOT>{static_cast<TLM_SLOT>(k)}) << row.name;
        EXPECT_STREQ(tlmhost::slot_name(k), row.name);
    }
    // Clearing the log does not reset this total, so one call for each row adds up to the slot
    // count.
    EXPECT_EQ(host.total_calls(), uint64_t{TLM_SLOT_COUNT});
    EXPECT_EQ(host.bad_slot_calls(), 0u);
}

TEST_F(KitSlots, AFaultFiresExactlyOnTheServicesWithAFailureMode) {
    for (uint32_t k = 0; k < TLM_SLOT_COUNT; ++k) {
        const StubRow& row = stubs()[k];
        const auto slot = static_cast<TLM_SLOT>(k);
        // Resets the fired count and the last slot, so that the checks below concern this row
        // alone.
        host.clear_faults();
        host.fail_call(slot);
        row.call();
        // Compares what the host says about the slot with the row; the next two lines compare what
        // it did.
        EXPECT_EQ(Host::can_fail(slot), row.can_fail) << row.name;
        EXPECT_EQ(host.faults_fired(), row.can_fail ? 1u : 0u) << row.name;
        // TLM_SLOT_COUNT, one past the last slot, means that no fault has fired. HlpMemFree shows
        // why the reset matters: it follows HlpMemReAlloc, whose slot must not still be reported.
        EXPECT_EQ(host.last_fault_slot(), row.can_fail ? slot : TLM_SLOT_COUNT) << row.name;
    }
    // The count is not a slot, yet it may be asked about and gives false.
    EXPECT_FALSE(Host::can_fail(TLM_SLOT_COUNT));
}

} // namespace
