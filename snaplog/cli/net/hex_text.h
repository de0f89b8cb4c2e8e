// Bytes as hex digits and back: append_hex() writes them, hex_digit() reads
// one digit.
#pragma once

#include <cstddef>
#include <string>

namespace snaplog::cli {

// The value of the hex digit `c` (either case), or -1 when it is none.
inline int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Appends `size` bytes as lower-case hex, two digits a byte.
inline void append_hex(std::string& out, const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
}

} // namespace snaplog::cli
