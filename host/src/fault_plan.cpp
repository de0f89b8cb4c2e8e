// Arming the fault plan and counting calls down against it.
#include "tlmhost/fault_plan.h"

namespace tlmhost {

void FaultPlan::fail_call(TLM_SLOT slot, uint32_t nth, uint32_t bytes, bool and_later) {
    if (slot >= TLM_SLOT_COUNT || nth == 0) {
        return;
    }
    countdown_[slot] = nth;
    bytes_[slot] = bytes;
    and_later_[slot] = and_later;
    armed_ = true;
}

void FaultPlan::fail_any_call(uint32_t kth, uint32_t bytes) {
    if (kth == 0) {
        return;
    }
    any_countdown_ = kth;
    any_bytes_ = bytes;
    armed_ = true;
}

void FaultPlan::clear() {
    countdown_.fill(0);
    bytes_.fill(0);
    and_later_.fill(false);
    any_countdown_ = 0;
    any_bytes_ = 0;
    armed_ = false;
    fired_ = 0;
    last_slot_ = TLM_SLOT_COUNT;
}

Fault FaultPlan::take(TLM_SLOT slot, bool has_failure_mode) {
    bool due = false;
    uint32_t bytes = 0;
    if (countdown_[slot] != 0 && --countdown_[slot] == 0) {
        due = true;
        bytes = bytes_[slot];
        if (and_later_[slot]) {
            countdown_[slot] = 1;
        }
    }
    // A slot's own fault and a fault on any call can fall on the same call:
    // it fails once, with the bytes of the fault on any call.
    if (any_countdown_ != 0 && --any_countdown_ == 0) {
        due = true;
        bytes = any_bytes_;
    }
    if (!due || !has_failure_mode) {
        return {};
    }
    ++fired_;
    last_slot_ = slot;
    return {true, bytes};
}

} // namespace tlmhost
