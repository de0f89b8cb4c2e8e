// The log file's layout as the tests know it, written down apart from the
// module and from snaplog's reader: a 120-byte header, one 13-byte address
// text per column, then records of 4 * (n + 1) bytes, every number
// little-endian.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace support {

inline constexpr size_t kHeaderSize = 120;
inline constexpr size_t kAddressTextSize = 13;
// Offsets of the header's fields.
inline constexpr size_t kVersionAt = 8;
inline constexpr size_t kStatusAt = 10;
inline constexpr size_t kNitemsAt = 12;
inline constexpr size_t kCtimeAt = 16;
inline constexpr size_t kTypeAt = 20;
inline constexpr size_t kSparesAt = 24;
inline constexpr size_t kDatetimeAt = 104;

inline constexpr std::string_view kIdentity = "VLMRLOG ";
inline constexpr uint16_t kVersion = 2;
inline constexpr int32_t kLogType = 4;
// The header's last 16 bytes in a new log: "DATE/TIME" and three blanks,
// NUL, two blanks, NUL.
inline constexpr std::string_view kDatetime{"DATE/TIME   \0  \0", 16};

// Where the records of a log of `columns` columns start, and how long each is.
constexpr size_t records_start(size_t columns) {
    return kHeaderSize + kAddressTextSize * columns;
}
constexpr size_t record_size(size_t columns) {
    return 4 * (columns + 1);
}
static_assert(records_start(3) == 159 && record_size(3) == 16);

// How a float value is stored in a column: its IEEE-754 bits.
inline uint32_t float_bits(float value) {
    return std::bit_cast<uint32_t>(value);
}

} // namespace support
