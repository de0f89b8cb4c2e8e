// The time of day from the run-time's 64-bit clock (see platform.h).
#include "platform.h"

#include <cstdint>
#include <ctime>

// Both builds read a 64-bit clock: the 32-bit ones fail after
// 2038-01-19 03:14:07 UTC.
#if !defined(_WIN32)
static_assert(sizeof(std::time_t) == 8, "time_t must be 64 bits: build with -D_TIME_BITS=64");
#endif

uint32_t timeofday() {
#if defined(_WIN32)
    const __time64_t now = _time64(nullptr);
#else
    const std::time_t now = std::time(nullptr);
#endif
    return static_cast<uint32_t>(static_cast<uint64_t>(now));
}
