// Record times in the export styles (UTC, local with its offset, epoch), the
// local zone's offset, and times given on the command line.
#include "shared/time_writer.h"

#include <charconv>
#include <chrono>
#include <cstring>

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

// Seconds since 1970 of a local wall-clock time.
std::optional<std::int64_t> from_local(std::int64_t wall) {
    // The offset at the wall time read as UTC, corrected once: right except
    // within the hour a clock change skips or repeats.
    std::int64_t guess = wall - local_offset(wall);
    guess = wall - local_offset(guess);
    return guess;
}

} // namespace

std::optional<std::int64_t> parse_time(std::string_view s, bool local) {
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
        return local ? from_local(wall) : wall;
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
