// Little-endian loads and stores of a log's bytes (its header, its records,
// a record feed's words), whatever the host's byte order:
//
//   std::uint32_t time = load_le32(record);
//   store_le32(record + 4, word);
//   append_le32(bytes, word);
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace snaplog {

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

// Writes `w` at p[0..3].
inline void store_le32(unsigned char* p, std::uint32_t w) noexcept {
    p[0] = static_cast<unsigned char>(w);
    p[1] = static_cast<unsigned char>(w >> 8);
    p[2] = static_cast<unsigned char>(w >> 16);
    p[3] = static_cast<unsigned char>(w >> 24);
}

// Appends `w`'s four bytes to `out`.
inline void append_le32(std::vector<unsigned char>& out, std::uint32_t w) {
    const std::size_t at = out.size();
    out.resize(at + 4);
    store_le32(out.data() + at, w);
}

} // namespace snaplog
