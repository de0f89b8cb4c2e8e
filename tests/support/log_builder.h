// Log files for the tests, laid out byte by byte: little-endian numbers, the
// 120-byte header field by field, 13-byte address texts and 32-bit records.
// A builder, not a reader: LogReader (log_reader.h) reads files back.
#pragma once

#include "log_layout.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// The header's fields that a test may want to differ from a new log's.
struct HeaderFields {
    std::string_view identity = kIdentity; // padded with blanks to 8 bytes
    uint16_t version = kVersion;
    uint16_t status = 0;
    int32_t nitems = 0;
    uint32_t ctime = 1714564800; // 2024-05-01T12:00:00Z
    int32_t type = kLogType;
};

// The 4 bytes of a 32-bit number, little-endian, as LogBuilder::u32 adds them.
std::string le32(uint32_t value);

class LogBuilder {
public:
    LogBuilder& u8(unsigned value);
    LogBuilder& u16(uint16_t value);
    LogBuilder& u32(uint32_t value);
    LogBuilder& i32(int32_t value) { return u32(static_cast<uint32_t>(value)); }
    LogBuilder& f32(float value) { return u32(float_bits(value)); }
    LogBuilder& text(std::string_view t);

    // The header as the module writes it, with these fields.
    LogBuilder& header(const HeaderFields& f);
    LogBuilder& header(int32_t nitems);
    // One address text in its 13 bytes, NUL-padded (cut at 13).
    LogBuilder& address(std::string_view a);
    // A header for these address texts, and the texts.
    LogBuilder& prefix(const std::vector<std::string>& columns, uint32_t ctime);
    // A record: the time word, then the words as they are stored.
    LogBuilder& record(uint32_t time, std::initializer_list<uint32_t> values);
    LogBuilder& record(const std::vector<uint32_t>& words); // the time is words[0]

    const std::string& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

    // Writes the bytes as the whole file, or adds them at its end. Throw
    // std::runtime_error when the file cannot be written.
    void write(const std::filesystem::path& path) const;
    void append_to(const std::filesystem::path& path) const;

private:
    std::string bytes_;
};

// The bytes of a log as the module makes it for these address texts, created
// at `ctime`, holding `records` (each the time word, then one word per column).
std::string log_image(const std::vector<std::string>& columns,
                      const std::vector<std::vector<uint32_t>>& records = {},
                      uint32_t ctime = 1700000000u);

// The three-column log of the snaplog tests: N7:0, N7:1, F8:0 and five records.
LogBuilder three_column_log();

} // namespace support
