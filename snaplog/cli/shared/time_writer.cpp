// Record times in the export styles (UTC, local with its offset, epoch), the
// local zone's offset, and times given on the command line.
#include "shared/time_writer.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace snaplog::cli {

namespace {

using namespace std::chrono;

// Local offsets are looked up per quarter hour: when the offsets at its first
// and last second agree, the zone did not change its offset in between (no zone
// changes it twice within 15 minutes).
constexpr std::int64_t offset_block = 900;

char* two_digits(char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
}

char* write_offset(char* p, std::int32_t offset) {
    *p++ = offset < 0 ? '-' : '+';
    const auto a = static_cast<unsigned>(offset < 0 ? -offset : offset);
    p = two_digits(p, a / 3600);
    *p++ = ':';
    p = two_digits(p, a / 60 % 60);
    if (a % 60 != 0) {
        *p++ = ':';
        p = two_digits(p, a % 60);
    }
    return p;
}

std::int64_t civil_seconds(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
    const sys_days date{year{y} / month{mo} / day{d}};
    return date.time_since_epoch().count() * 86400 + std::int64_t{h} * 3600 +
           std::int64_t{mi} * 60 + s;
}

} // namespace

char* TimeWriter::write(char* out, std::uint32_t seconds) {
    if (seconds == last_) {
        std::memcpy(out, last_text_, last_length_);
        return out + last_length_;
    }
    char* p = last_text_;
    switch (style_) {
    case TimeStyle::epoch:
        p = std::to_chars(p, p + max_time_text, seconds).ptr;
        break;
    case TimeStyle::utc:
        p = write_civil_time(p, seconds);
        if (sheet_) {
            p[-9] = ' '; // the T before hh:mm:ss
        } else {
            *p++ = 'Z';
        }
        break;
    case TimeStyle::local: {
        const std::int64_t block = seconds / offset_block;
        if (block != cached_block_) {
            cached_block_ = block;
            block_offset_ = local_offset(block * offset_block);
            offset_uniform_ =
                block_offset_ == local_offset(block * offset_block + offset_block - 1);
        }
        const std::int32_t offset = offset_uniform_ ? block_offset_ : local_offset(seconds);
        p = write_civil_time(p, std::int64_t{seconds} + offset);
        if (sheet_) {
            p[-9] = ' ';
        } else {
            p = write_offset(p, offset);
        }
        break;
    }
    }
    last_ = seconds;
    last_length_ = static_cast<std::size_t>(p - last_text_);
    std::memcpy(out, last_text_, last_length_);
    return out + last_length_;
}

std::string TimeWriter::text(std::uint32_t seconds) {
    char buffer[max_time_text];
    return {buffer, write(buffer, seconds)};
}

namespace {

// Reads exactly `digits` digits.
bool take_number(std::string_view& s, std::size_t digits, unsigned& value) {
    if (s.size() < digits) {
        return false;
    }
    value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(s[i] - '0');
    }
    s.remove_prefix(digits);
    return true;
}

bool take(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) {
        return false;
    }
    s.remove_prefix(1);
    return true;
}

std::string offset_text(std::int32_t offset) {
    char text[16];
    return {text, write_offset(text, offset)};
}

std::string clock_text(std::int64_t wall) {
    char text[max_civil_time_text];
    const char* const end = write_civil_time(text, wall);
    return std::string(static_cast<const char*>(text), end).substr(11, 5); // hh:mm
}

// Seconds since 1970 of a local wall-clock time (`text` as given, for the
// message). Each offset in force a day before or after is tried: a time is
// one when exactly one of them puts it at a moment that has that offset.
// Throws LocalTimeError for a time there twice (both do) or never (neither).
std::int64_t from_local(std::int64_t wall, std::string_view text) {
    const std::int32_t before = local_offset(wall - 86400);
    const std::int32_t after = local_offset(wall + 86400);
    std::vector<std::int64_t> found;
    for (const std::int32_t offset : {before, after}) {
        const std::int64_t t = wall - offset;
        if (local_offset(t) == offset && (found.empty() || found.front() != t)) {
            found.push_back(t);
        }
    }
    if (found.size() == 1) {
        return found.front();
    }
    if (found.size() == 2) {
        const std::int64_t first = std::min(found[0], found[1]);
        const std::int64_t second = std::max(found[0], found[1]);
        throw LocalTimeError(std::string(text) + " is there twice: add " +
                             offset_text(static_cast<std::int32_t>(wall - first)) + " or " +
                             offset_text(static_cast<std::int32_t>(wall - second)));
    }
    // The moment the offset changes, between the two: the clock jumps there
    // from change + before to change + after.
    std::int64_t lo = wall - 86400, hi = wall + 86400; // offset `before` at lo, `after` at hi
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        (local_offset(mid) == before ? lo : hi) = mid;
    }
    throw LocalTimeError(std::string(text) + " is not there in local time: the clock goes from " +
                         clock_text(hi + before) + " (" + offset_text(before) + ") to " +
                         clock_text(hi + after) + " (" + offset_text(after) + ")");
}

} // namespace

std::optional<std::int64_t> parse_time(std::string_view text, bool local) {
    std::string_view s = text;
    if (s.empty()) {
        return std::nullopt;
    }
    if (s.find_first_not_of("0123456789") == std::string_view::npos) {
        std::int64_t v = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc{} || end != s.data() + s.size()) {
            return std::nullopt;
        }
        return v;
    }
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (!take_number(s, 4, y) || !take(s, '-') || !take_number(s, 2, mo) || !take(s, '-') ||
        !take_number(s, 2, d)) {
        return std::nullopt;
    }
    const year_month_day date{year{static_cast<int>(y)}, month{mo}, day{d}};
    if (!date.ok()) {
        return std::nullopt;
    }
    if (!s.empty()) {
        if (!take(s, 'T') && !take(s, ' ')) {
            return std::nullopt;
        }
        if (!take_number(s, 2, h) || !take(s, ':') || !take_number(s, 2, mi)) {
            return std::nullopt;
        }
        if (take(s, ':') && !take_number(s, 2, sec)) {
            return std::nullopt;
        }
        if (h > 23 || mi > 59 || sec > 60) {
            return std::nullopt;
        }
    }
    const std::int64_t wall = civil_seconds(static_cast<int>(y), mo, d, h, mi, sec);
    if (s.empty()) {
        if (local) {
            return from_local(wall, text);
        }
        return wall;
    }
    if (take(s, 'Z') || take(s, 'z')) {
        return s.empty() ? std::optional<std::int64_t>(wall) : std::nullopt;
    }
    const bool west = s.front() == '-';
    if (!take(s, '+') && !take(s, '-')) {
        return std::nullopt;
    }
    unsigned oh = 0, om = 0;
    if (!take_number(s, 2, oh)) {
        return std::nullopt;
    }
    if (!s.empty()) {
        take(s, ':');
        if (!take_number(s, 2, om)) {
            return std::nullopt;
        }
    }
    if (!s.empty() || oh > 23 || om > 59) {
        return std::nullopt;
    }
    const std::int64_t offset = std::int64_t{oh} * 3600 + std::int64_t{om} * 60;
    return west ? wall + offset : wall - offset;
}

} // namespace snaplog::cli
