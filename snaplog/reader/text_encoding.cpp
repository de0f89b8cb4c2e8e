// The log's 8-bit texts (Latin-1) and the tag files' texts (UTF-8, or Latin-1
// from an older spreadsheet) as UTF-8.
#include "snaplog/reader.h"

#include <cstdint>

namespace snaplog {

namespace {

// Length of the UTF-8 sequence starting at s[i], or 0 when none starts there.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 2;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the loop reads ahead, so a sequence cut off by the end of the text counts as
    // none.
    if (i + n > s.size()) {
        return 0;
    }
    // The shift drops the length marker from the lead byte: 0x7F >> n leaves 0x1F for two bytes,
    // 0x0F for three and 0x07 for four.
    std::uint32_t code = c & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (b & 0x3Fu);
    }
    // The bit patterns alone admit too much: C0 80 decodes to 0, below the two-byte minimum 0x80,
    // so overlong forms fail here along with surrogates and codes past 0x10FFFF.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return n;
}

bool is_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence(s, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

} // namespace

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string_view trim_blanks(std::string_view s) noexcept {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

std::string to_utf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (const char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Two bytes cover the rest of Latin-1: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
            // 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// One malformed sequence makes the whole text Latin-1; the two are never mixed. Latin-1 bytes that
// happen to form valid UTF-8, such as C3 A9, are kept as UTF-8.
std::string utf8_or_latin1(std::string_view text) {
    return is_utf8(text) ? std::string(text) : to_utf8(text);
}

std::string escape_controls(std::string_view utf8, std::string_view also) {
    constexpr char hex_digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unless `also` holds them, so multi-byte characters stay whole; a
        // tab becomes \x09.
        if (u < 0x20 || u == 0x7F || also.find(c) != std::string_view::npos) {
            out += "\\x";
            out += hex_digits[u >> 4];
            out += hex_digits[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string heading_text(std::string_view text) {
    return escape_controls(utf8_or_latin1(text));
}

} // namespace snaplog
