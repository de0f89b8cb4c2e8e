// Times as ISO 8601 text.
#include "snaplog/reader.h"

#include <chrono>
#include <cstdio>

namespace snaplog {

std::string format_utc(std::uint32_t epoch_seconds) {
    using namespace std::chrono;
    const sys_seconds t{seconds{epoch_seconds}};
    const auto day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss<seconds> clock{t - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

} // namespace snaplog
