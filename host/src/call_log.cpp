// The call log's sums and resets.
#include "tlmhost/call_log.h"

#include <numeric>

namespace tlmhost {

uint64_t CallLog::total_calls() const {
    return std::accumulate(counts_.begin(), counts_.end(), uint64_t{0});
}

void CallLog::reset_counters() {
    counts_.fill(0);
    bad_slot_calls_ = 0;
}

} // namespace tlmhost
