// Building log files byte by byte.
#include "log_builder.h"

#include "files.h"

namespace support {

// Builds a log image in memory: the calls append to bytes_ and return the builder, so the order of
// a chain is the order of the bytes. A log is a header, then one address per column, then records
// of a time and the column values. Nothing checks the header's count against what follows, except
// that prefix derives it from its columns.
LogBuilder& LogBuilder::u8(unsigned value) {
    bytes_ += static_cast<char>(value & 0xFF);
    return *this;
}

// Low byte first: 0x1234 becomes 34 12. u8 masks its argument, so the high bits need no clearing
// here.
LogBuilder& LogBuilder::u16(uint16_t value) {
    return u8(value).u8(static_cast<unsigned>(value) >> 8u);
}

std::string le32(uint32_t value) {
    std::string out;
    // Shifting makes the result independent of the host's byte order: 0x01020304 gives 04 03 02
    // 01.
    for (unsigned shift = 0; shift < 32; shift += 8) {
        out += static_cast<char>((value >> shift) & 0xFFu);
    }
    return out;
}

LogBuilder& LogBuilder::u32(uint32_t value) {
    bytes_ += le32(value);
    return *this;
}

LogBuilder& LogBuilder::text(std::string_view t) {
    bytes_ += t;
    return *this;
}

LogBuilder& LogBuilder::header(const HeaderFields& f) {
    text(f.identity.substr(0, 8));
    // Keeps the identity at exactly 8 bytes: a 3-letter one gets five spaces, and a longer one is
    // cut above and skips this loop.
    for (size_t i = f.identity.size(); i < 8; ++i) {
        u8(' ');
    }
    u16(f.version).u16(f.status).i32(f.nitems).u32(f.ctime).i32(f.type);
    for (int i = 0; i < 20; ++i) {
        i32(0); // spares
    }
    return text(kDatetime);
}

LogBuilder& LogBuilder::header(int32_t nitems) {
    HeaderFields f;
    f.nitems = nitems;
    return header(f);
}

LogBuilder& LogBuilder::address(std::string_view a) {
    text(a.substr(0, kAddressTextSize));
    // Padded with zero bytes, not spaces. An address that fills the field has no zero after it.
    for (size_t i = a.size(); i < kAddressTextSize; ++i) {
        u8(0);
    }
    return *this;
}

LogBuilder& LogBuilder::prefix(const std::vector<std::string>& columns, uint32_t ctime) {
    HeaderFields f;
    f.nitems = static_cast<int32_t>(columns.size());
    f.ctime = ctime;
    header(f);
    for (const std::string& c : columns) {
        address(c);
    }
    return *this;
}

LogBuilder& LogBuilder::record(uint32_t time, std::initializer_list<uint32_t> values) {
    u32(time);
    for (const uint32_t v : values) {
        u32(v);
    }
    return *this;
}

// The words are taken as they are, so the time must be the first: {100, 7, 8} gives the same bytes
// as record(100, {7, 8}).
LogBuilder& LogBuilder::record(const std::vector<uint32_t>& words) {
    for (const uint32_t w : words) {
        u32(w);
    }
    return *this;
}

void LogBuilder::write(const std::filesystem::path& path) const {
    write_file(path, bytes_);
}

// Writes no header of its own, so a builder holding only records can extend an existing log.
void LogBuilder::append_to(const std::filesystem::path& path) const {
    append_file(path, bytes_);
}

std::string log_image(const std::vector<std::string>& columns,
                      const std::vector<std::vector<uint32_t>>& records, uint32_t ctime) {
    LogBuilder b;
    b.prefix(columns, ctime);
    for (const std::vector<uint32_t>& r : records) {
        b.record(r);
    }
    return b.bytes();
}

// The values sit at edges: the 16-bit limits, the largest finite float and one that rounds to the
// smallest positive float. The second and third records share a time.
LogBuilder three_column_log() {
    LogBuilder b;
    b.header(3).address("N7:0").address("N7:1").address("F8:0");
    b.record(1714564800, {0, 0xFFFF, float_bits(1.5f)});
    b.record(1714564801, {1, 32767, float_bits(-0.1f)});
    b.record(1714564801, {2, 0x8000, float_bits(3.4028235e38f)});
    b.record(1714564802, {65535, 7, float_bits(1e-45f)});
    b.record(1714564803, {42, 0, float_bits(0.0f)});
    return b;
}

} // namespace support
