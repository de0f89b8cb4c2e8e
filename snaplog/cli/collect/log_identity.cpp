// A log's identity: its header, address texts and first record.
#include "collect/log_identity.h"

#include "snaplog/reader.h"

#include <fmt/core.h>

namespace snaplog::cli {

// Turns a log's raw identity bytes into usable values: record_word puts four bytes together as a
// little-endian word on a host of either byte order, ctime reads one from the header for describe,
// and key joins header, address block and first record in that fixed order.
std::uint32_t record_word(std::span<const unsigned char> record, std::size_t i) noexcept {
    // Unchecked: the caller must pass at least 4 * i + 4 bytes.
    const unsigned char* p = record.data() + 4 * i;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint32_t LogIdentity::ctime() const noexcept {
    return record_word(std::span<const unsigned char>(header).subspan(16, 4), 0);
}

std::vector<unsigned char> LogIdentity::key() const {
    std::vector<unsigned char> key(header.begin(), header.end());
    key.insert(key.end(), address_block.begin(), address_block.end());
    key.insert(key.end(), first_record.begin(), first_record.end());
    return key;
}

std::string LogIdentity::describe() const {
    return fmt::format("created {}, {} columns", format_utc(ctime()), columns());
}

} // namespace snaplog::cli
