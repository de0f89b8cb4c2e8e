// A log file read back byte by byte, apart from the module and from snaplog's
// reader: the header's fields, the address texts, whole records and what is
// left of a partial one. A reader, not a builder: LogBuilder
// (log_builder.h) makes files.
#pragma once

#include "log_layout.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace support {

struct LogReader {
    std::vector<uint8_t> bytes;

    size_t size() const { return bytes.size(); }
    // Little-endian numbers at a byte offset. Throw std::out_of_range past
    // the end of the bytes.
    uint32_t u32(size_t offset) const;
    uint16_t u16(size_t offset) const;

    int32_t nitems() const { return static_cast<int32_t>(u32(kNitemsAt)); }
    uint32_t ctime() const { return u32(kCtimeAt); }
    // Address text k, up to its NUL (at most 13 characters).
    std::string column(size_t k) const;
    std::vector<std::string> columns() const;

    size_t records_start() const { return support::records_start(column_count()); }
    size_t record_size() const { return support::record_size(column_count()); }
    // Whole records, and the bytes of a partial one after them.
    size_t record_count() const;
    size_t partial_bytes() const;
    // Word w (0 = the time, 1 + k = column k) of record r.
    uint32_t word(size_t r, size_t w) const {
        return u32(records_start() + r * record_size() + 4 * w);
    }
    // The bytes [from, to) as a string, for comparing a file's start.
    std::string text(size_t from, size_t to) const;

private:
    // nitems as a count; throws std::out_of_range for a negative one.
    size_t column_count() const;
};

// The file's bytes; an empty reader when it does not exist.
LogReader read_log(const std::filesystem::path& path);
// A reader over bytes already in memory.
LogReader log_of(const std::string& bytes);

} // namespace support
