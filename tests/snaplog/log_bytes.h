// Log files for the tests, laid out byte by byte: little-endian numbers, the
// 120-byte header field by field, 13-byte address texts and 32-bit records.
#pragma once

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

namespace snaplog::test {

struct HeaderFields {
    std::string_view identity = "VLMRLOG ";
    std::uint16_t version = 2;
    std::uint16_t status = 0;
    std::int32_t nitems = 0;
    std::uint32_t ctime = 1714564800; // 2024-05-01T12:00:00Z
    std::int32_t type = 4;
};

class LogBytes {
public:
    LogBytes& u8(unsigned value) {
        bytes_ += static_cast<char>(value & 0xFF);
        return *this;
    }
    LogBytes& u16(std::uint16_t value) { return u8(value).u8(value >> 8u); }
    LogBytes& u32(std::uint32_t value) {
        return u8(value).u8(value >> 8u).u8(value >> 16u).u8(value >> 24u);
    }
    LogBytes& i32(std::int32_t value) { return u32(static_cast<std::uint32_t>(value)); }
    LogBytes& text(std::string_view t) {
        bytes_ += t;
        return *this;
    }

    // The header as a writer makes it; `nitems` defaults to 0.
    LogBytes& header(const HeaderFields& f) {
        text(f.identity.substr(0, 8));
        for (std::size_t i = f.identity.size(); i < 8; ++i) {
            u8(' ');
        }
        u16(f.version).u16(f.status).i32(f.nitems).u32(f.ctime).i32(f.type);
        for (int i = 0; i < 20; ++i) {
            i32(0);
        }
        // "DATE/TIME" and three blanks, NUL, two blanks, NUL.
        text("DATE/TIME   ").u8(0).text("  ").u8(0);
        return *this;
    }
    LogBytes& header(std::int32_t nitems) {
        HeaderFields f;
        f.nitems = nitems;
        return header(f);
    }
    // One address text in its 13 bytes, NUL-padded.
    LogBytes& address(std::string_view a) {
        text(a.substr(0, 13));
        for (std::size_t i = a.size(); i < 13; ++i) {
            u8(0);
        }
        return *this;
    }
    LogBytes& f32(float value) { return u32(std::bit_cast<std::uint32_t>(value)); }
    // A record of words given as they are stored.
    LogBytes& record(std::uint32_t time, std::initializer_list<std::uint32_t> values) {
        u32(time);
        for (const std::uint32_t v : values) {
            u32(v);
        }
        return *this;
    }

    const std::string& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

    void write(const std::filesystem::path& path) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    }
    void append_to(const std::filesystem::path& path) const {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    }

private:
    std::string bytes_;
};

inline std::uint32_t float_bits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

// The three-column log used across the tests: N7:0, N7:1, F8:0 and five records.
inline LogBytes three_column_log() {
    LogBytes b;
    b.header(3).address("N7:0").address("N7:1").address("F8:0");
    b.record(1714564800, {0, 0xFFFF, float_bits(1.5f)});
    b.record(1714564801, {1, 32767, float_bits(-0.1f)});
    b.record(1714564801, {2, 0x8000, float_bits(3.4028235e38f)});
    b.record(1714564802, {65535, 7, float_bits(1e-45f)});
    b.record(1714564803, {42, 0, float_bits(0.0f)});
    return b;
}

} // namespace snaplog::test
