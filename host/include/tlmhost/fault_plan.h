// The faults armed against a module: which coming call of which slot is to
// fail, what a failing read or write still transfers, and how many faults
// have fired. The plan only counts calls down; each service fails in its own
// way (see host.h), and only services that have a failure mode can fire one.
#pragma once

#include "tlmusr.h"

#include <array>
#include <cstdint>

namespace tlmhost {

// What the plan decided for one call.
struct Fault {
    bool fail = false;  // the call is to fail in its service's own way
    uint32_t bytes = 0; // what a failing HlpFread/HlpFwrite still transfers
};

class FaultPlan {
public:
    // The nth call of `slot` from now (1 = the next one) is to fail; with
    // `and_later`, every later call of the slot too. One fault per slot:
    // arming a slot again replaces its fault. A slot out of range or nth 0
    // arms nothing.
    void fail_call(TLM_SLOT slot, uint32_t nth, uint32_t bytes, bool and_later);
    // The kth call of any slot from now (1 = the next one) is to fail; kth 0
    // arms nothing.
    void fail_any_call(uint32_t kth, uint32_t bytes);
    // Disarms everything and sets fired() to 0 and last_slot() to none.
    void clear();

    // Whether anything was armed since construction or clear(); while not,
    // take() would always answer "no fault" and need not be asked.
    bool armed() const { return armed_; }
    // Counts one call of `slot` (below TLM_SLOT_COUNT) down against the armed
    // faults. A fault that comes due on a slot with a failure mode fires: the
    // answer says fail, fired() counts it, last_slot() names the slot. On a
    // slot without one the fault is used up and nothing fails.
    Fault take(TLM_SLOT slot, bool has_failure_mode);

    // Faults that fired since construction or clear().
    uint32_t fired() const { return fired_; }
    // Slot of the latest fault that fired; TLM_SLOT_COUNT if none.
    TLM_SLOT last_slot() const { return last_slot_; }

private:
    // Per slot: calls left until the fault (0 = not armed).
    std::array<uint32_t, TLM_SLOT_COUNT> countdown_{};
    std::array<uint32_t, TLM_SLOT_COUNT> bytes_{};
    std::array<bool, TLM_SLOT_COUNT> and_later_{};
    uint32_t any_countdown_ = 0;
    uint32_t any_bytes_ = 0;
    bool armed_ = false;
    uint32_t fired_ = 0;
    TLM_SLOT last_slot_ = TLM_SLOT_COUNT;
};

} // namespace tlmhost
