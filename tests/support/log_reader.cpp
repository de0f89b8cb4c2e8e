// Reading a log file back byte by byte.
#include "log_reader.h"

#include "files.h"

#include <stdexcept>

namespace support {

namespace {

// The shared bounds check: the numeric reads, `column`, `text` and both record counts call it
// before they index or subtract, so a short log ends in an exception that names the offset and the
// sizes.
void need(const LogReader& log, size_t offset, size_t n) {
    // The size is subtracted only once `offset` is known not to exceed it, so nothing wraps here,
    // as `offset + n` could for a huge offset.
    if (offset > log.size() || log.size() - offset < n) {
        throw std::out_of_range("read of " + std::to_string(n) + " bytes at " +
                                std::to_string(offset) + " past the end of a log of " +
                                std::to_string(log.size()) + " bytes");
    }
}

} // namespace

uint32_t LogReader::u32(size_t offset) const {
    need(*this, offset, 4);
    return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
           uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24;
}

uint16_t LogReader::u16(size_t offset) const {
    need(*this, offset, 2);
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

size_t LogReader::column_count() const {
    const int32_t n = nitems();
    // A negative count cast to size_t would become enormous and spoil each offset computed from
    // it.
    if (n < 0) {
        throw std::out_of_range("a log of " + std::to_string(n) + " columns");
    }
    return static_cast<size_t>(n);
}

std::string LogReader::column(size_t k) const {
    const size_t at = kHeaderSize + kAddressTextSize * k;
    need(*this, at, kAddressTextSize);
    std::string text;
    // A text that fills its field has no NUL, so the width has to end the loop too.
    for (size_t i = 0; i < kAddressTextSize && bytes[at + i] != 0; ++i) {
        text += static_cast<char>(bytes[at + i]);
    }
    return text;
}

std::vector<std::string> LogReader::columns() const {
    std::vector<std::string> out;
    for (size_t k = 0; k < column_count(); ++k) {
        out.push_back(column(k));
    }
    return out;
}

size_t LogReader::record_count() const {
    need(*this, 0, records_start());
    // The check above keeps this subtraction from wrapping. With 3 columns, a 200-byte log has 41
    // bytes after offset 159: 2 records of 16, and 9 partial bytes.
    return (size() - records_start()) / record_size();
}

size_t LogReader::partial_bytes() const {
    need(*this, 0, records_start());
    return (size() - records_start()) % record_size();
}

std::string LogReader::text(size_t from, size_t to) const {
    need(*this, from, to - from);
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

LogReader read_log(const std::filesystem::path& path) {
    return log_of(read_file(path));
}

LogReader log_of(const std::string& bytes) {
    return LogReader{std::vector<uint8_t>(bytes.begin(), bytes.end())};
}

} // namespace support
