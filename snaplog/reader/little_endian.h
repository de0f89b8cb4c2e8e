// Little-endian loads from the file's bytes, whatever the host's byte order.
#pragma once

#include <cstdint>

namespace snaplog::detail {

inline std::uint16_t load_le16(const unsigned char* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t load_le32(const unsigned char* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::int32_t load_le32_signed(const unsigned char* p) noexcept {
    return static_cast<std::int32_t>(load_le32(p));
}

} // namespace snaplog::detail
