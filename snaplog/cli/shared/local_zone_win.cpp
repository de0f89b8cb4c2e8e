// The local time zone's offset from UTC on Windows: the zone set in Windows,
// with the summer-time rules of each year (dynamic time-zone information).
// The C run-time's localtime is not used: it reads a TZ variable in its own
// notation when one is set, and knows only the current year's rules.
#include "shared/time_writer.h"

#include <windows.h>

namespace snaplog::cli {

namespace {

// 100-nanosecond intervals from 1601-01-01 (FILETIME) to 1970-01-01.
constexpr std::int64_t filetime_epoch = 116444736000000000;
constexpr std::int64_t filetime_second = 10000000;

// The zone as Windows has it set, read once.
const DYNAMIC_TIME_ZONE_INFORMATION& zone() {
    static const DYNAMIC_TIME_ZONE_INFORMATION info = [] {
        DYNAMIC_TIME_ZONE_INFORMATION i{};
        if (::GetDynamicTimeZoneInformation(&i) == TIME_ZONE_ID_INVALID) {
            i = DYNAMIC_TIME_ZONE_INFORMATION{}; // UTC
        }
        return i;
    }();
    return info;
}

bool to_system_time(std::int64_t ticks, SYSTEMTIME& out) {
    ULARGE_INTEGER u{};
    u.QuadPart = static_cast<ULONGLONG>(ticks);
    FILETIME ft{};
    ft.dwLowDateTime = u.LowPart;
    ft.dwHighDateTime = u.HighPart;
    return ::FileTimeToSystemTime(&ft, &out) != 0;
}

bool to_ticks(const SYSTEMTIME& time, std::int64_t& out) {
    FILETIME ft{};
    if (!::SystemTimeToFileTime(&time, &ft)) {
        return false;
    }
    ULARGE_INTEGER u{};
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    out = static_cast<std::int64_t>(u.QuadPart);
    return true;
}

} // namespace

std::int32_t local_offset(std::int64_t seconds) {
    if (seconds < 0) {
        return 0; // before 1970: not a record time
    }
    const std::int64_t utc_ticks = seconds * filetime_second + filetime_epoch;
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    std::int64_t local_ticks = 0;
    if (!to_system_time(utc_ticks, utc)) {
        return 0;
    }
    // The zone's rules for that year, kept for the next call of the same year.
    static thread_local USHORT rules_year = 0;
    static thread_local TIME_ZONE_INFORMATION rules{};
    if (rules_year != utc.wYear) {
        DYNAMIC_TIME_ZONE_INFORMATION info = zone();
        if (!::GetTimeZoneInformationForYear(utc.wYear, &info, &rules)) {
            return 0;
        }
        rules_year = utc.wYear;
    }
    if (!::SystemTimeToTzSpecificLocalTime(&rules, &utc, &local) ||
        !to_ticks(local, local_ticks)) {
        return 0;
    }
    return static_cast<std::int32_t>((local_ticks - utc_ticks) / filetime_second);
}

} // namespace snaplog::cli
