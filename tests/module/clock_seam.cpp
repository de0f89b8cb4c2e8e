// Clock seam for the test build of the module (snaprec_seam.tlm): the
// run-time's 64-bit clock, which the module's platform layer reads, replaced
// at link time by one that reports the seconds that the test put in the
// environment variable SNAPREC_TEST_TIME (decimal, may lie past 2038). Unset,
// it reports the real time.
//
// On Linux (64-bit time_t) the module's time() is glibc's __time64, which the
// seam defines; on Windows the module calls the run-time's _time64 through its
// import slot (the run-time's header declares it dllimport), so there the
// seam fills that slot, as the free-space seam does.
#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace {

int64_t seam_time(int64_t* out) {
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    if (const char* seconds = std::getenv("SNAPREC_TEST_TIME"); seconds != nullptr && *seconds) {
        now = std::strtoll(seconds, nullptr, 10);
    }
    if (out != nullptr) {
        *out = now;
    }
    return now;
}

} // namespace

#if defined(_WIN32)
extern "C" {
int64_t (*seam_time_slot)(int64_t*) __asm__("__imp___time64") = seam_time;
}
#else
extern "C" int64_t seam_time64(int64_t* out) __asm__("__time64");
extern "C" int64_t seam_time64(int64_t* out) {
    return seam_time(out);
}
#endif
