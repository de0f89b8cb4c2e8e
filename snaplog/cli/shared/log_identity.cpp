// A log's identity: its header, address texts and first record.
#include "shared/log_identity.h"

#include "snaplog/reader.h"

#include <fmt/core.h>

namespace snaplog::cli {

// The four header bytes are read as word 0 of a record, so both share one little-endian reading.
std::uint32_t LogIdentity::ctime() const noexcept {
    return record_word(std::span<const unsigned char>(header).subspan(16, 4), 0);
}

// No lengths stand between the parts, and their order is part of the key: another order would
// match no key already stored.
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
