// Record times in the export styles (UTC, local with its offset, epoch), and
// times given on the command line.
#pragma once

#include "snaplog/reader.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace snaplog::cli {

enum class TimeStyle { utc, local, epoch };

// The longest text write() makes: a calendar time and an offset "+02:00:00".
inline constexpr std::size_t max_time_text = max_civil_time_text + 9;

// Writes record times in one style, remembering the last one (records in the
// same second share a time) and the local offset of the current quarter hour.
class TimeWriter {
public:
    // `sheet`: utc and local times as "2024-05-01 12:00:00", without the T and
    // the zone, which spreadsheets read as a date and time.
    explicit TimeWriter(TimeStyle style, bool sheet = false) : style_(style), sheet_(sheet) {}
    // Writes the text of `seconds` at `out` (room for max_time_text bytes) and
    // returns its end. No quotes are needed in CSV or JSON.
    char* write(char* out, std::uint32_t seconds);
    std::string text(std::uint32_t seconds);

private:
    TimeStyle style_;
    bool sheet_;
    std::int64_t last_ = -1;
    char last_text_[max_time_text] = {};
    std::size_t last_length_ = 0;
    std::int64_t cached_block_ = -1;
    bool offset_uniform_ = false;
    std::int32_t block_offset_ = 0;
};

// Seconds east of UTC of the local time zone at `seconds` since 1970.
std::int32_t local_offset(std::int64_t seconds);

// A local time given without an offset that the clock shows twice (the hour
// it is set back) or never (the hour it skips). what() says so in one line,
// after the text: "2026-10-25T02:30 is there twice: add +02:00 or +01:00".
class LocalTimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a time given on the command line: seconds since 1970 ("1714564800"),
// or ISO 8601 "YYYY-MM-DD", "YYYY-MM-DDThh:mm[:ss]" (a blank may stand for the
// T), with "Z" or "+hh:mm" / "-hh:mm" / "+hhmm"; without a zone the time is UTC,
// or local time when `local`. Returns seconds since 1970, nullopt when the text
// is not such a time. Throws LocalTimeError for a local time without an
// offset that is there twice or not at all.
std::optional<std::int64_t> parse_time(std::string_view text, bool local);

} // namespace snaplog::cli
