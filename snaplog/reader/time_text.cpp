// Calendar times as ISO 8601 text: the one formatter that the reader's
// messages and every snaplog export use.
#include "snaplog/reader.h"

#include <charconv>
#include <chrono>

namespace snaplog {

namespace {

// Needs v below 100; writes no terminator and returns the place for the next character.
char* two_digits(char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
}

} // namespace

char* write_civil_time(char* p, std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds t{std::chrono::seconds{seconds}};
    // Rounds down rather than toward zero, so times before 1970 keep a non-negative time of day:
    // -1 gives 1969-12-31 with in_day 86399, written 23:59:59.
    const auto midnight = floor<days>(t);
    const year_month_day date{midnight};
    const auto in_day = static_cast<unsigned>((t - midnight).count());
    const int y = static_cast<int>(date.year());
    if (y >= 0 && y <= 9999) {
        const auto u = static_cast<unsigned>(y);
        p = two_digits(p, u / 100);
        p = two_digits(p, u % 100);
    } else {
        // Six characters hold the longest year the calendar type gives, a sign and five digits; no
        // zeros are padded in.
        p = std::to_chars(p, p + 6, y).ptr;
    }
    *p++ = '-';
    p = two_digits(p, static_cast<unsigned>(date.month()));
    *p++ = '-';
    p = two_digits(p, static_cast<unsigned>(date.day()));
    *p++ = 'T';
    p = two_digits(p, in_day / 3600);
    *p++ = ':';
    p = two_digits(p, in_day / 60 % 60);
    *p++ = ':';
    return two_digits(p, in_day % 60);
}

std::string format_utc(std::uint32_t epoch_seconds) {
    // The extra character is for the Z; the string is built from the pointer range, so no NUL is
    // needed.
    char text[max_civil_time_text + 1];
    char* end = write_civil_time(text, epoch_seconds);
    *end++ = 'Z';
    return {text, end};
}

} // namespace snaplog
