// What a module asked of the host: a count of calls per slot, the calls whose
// offset names no slot, and, while recording is on, the slot of every call in
// order (the fault sweeps replay an operation from it).
#pragma once

#include "tlmusr.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tlmhost {

class CallLog {
public:
    // Counts one call of `slot` (below TLM_SLOT_COUNT, which the caller has
    // checked) and, while recording, appends it to sequence().
    void note(TLM_SLOT slot) {
        ++counts_[slot];
        if (recording_) {
            sequence_.push_back(slot);
        }
    }
    // Counts one call whose slot offset was not 4 * k for a slot k below 44.
    void note_bad_slot() { ++bad_slot_calls_; }

    // The calls of `slot` since construction or reset_counters(); 0 for a
    // slot out of range.
    uint64_t calls(TLM_SLOT slot) const { return slot < TLM_SLOT_COUNT ? counts_[slot] : 0; }
    // The sum of the per-slot counts (kept as the sum, so that a call costs
    // one counter only).
    uint64_t total_calls() const;
    uint64_t bad_slot_calls() const { return bad_slot_calls_; }
    // Sets every count, and the count of bad offsets, to 0.
    void reset_counters();

    void record(bool on) { recording_ = on; }
    bool recording() const { return recording_; }
    // The slots of the calls made while recording, oldest first.
    const std::vector<TLM_SLOT>& sequence() const { return sequence_; }
    void clear_sequence() { sequence_.clear(); }

private:
    std::array<uint64_t, TLM_SLOT_COUNT> counts_{};
    uint64_t bad_slot_calls_ = 0;
    bool recording_ = false;
    std::vector<TLM_SLOT> sequence_;
};

} // namespace tlmhost
