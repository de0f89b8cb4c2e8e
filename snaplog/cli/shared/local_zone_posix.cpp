// The local time zone's offset from UTC on POSIX systems: the C library's
// zone rules (TZ, or the system's zone).
#include "shared/time_writer.h"

#include <chrono>
#include <ctime>

namespace snaplog::cli {

std::int32_t local_offset(std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) {
        return 0;
    }
    using namespace std::chrono;
    const sys_days date{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                        day{static_cast<unsigned>(tm.tm_mday)}};
    const std::int64_t wall_as_utc = date.time_since_epoch().count() * 86400 +
                                     std::int64_t{tm.tm_hour} * 3600 + tm.tm_min * 60 + tm.tm_sec;
    return static_cast<std::int32_t>(wall_as_utc - seconds);
}

} // namespace snaplog::cli
