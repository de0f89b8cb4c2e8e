// What a log is, told by what it holds and never by its path or inode: its
// 120 header bytes (with its creation time), its address texts, and its first
// record. Two files with the same identity are copies of one log (an archive,
// a moved file, the same file through two paths); a file under a known name
// whose identity differs is another log.
#pragma once

#include "snaplog/little_endian.h"
#include "snaplog/reader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace snaplog::cli {

struct LogIdentity {
    std::array<unsigned char, header_size> header{}; // as stored
    std::vector<unsigned char> address_block;        // address_text_size x columns, as stored
    std::vector<unsigned char> first_record;         // 4 x (columns + 1), as stored

    // The number of columns: address_block's size / address_text_size.
    std::size_t columns() const noexcept { return address_block.size() / address_text_size; }
    // Bytes per record: 4 x (columns + 1).
    std::size_t record_size() const noexcept { return 4 * (columns() + 1); }
    // The header's creation time (bytes 16 to 19), seconds since 1970 UTC.
    std::uint32_t ctime() const noexcept;
    // The key a store keeps the log under: header, address block and first
    // record back to back. Equal keys are the same log.
    std::vector<unsigned char> key() const;
    // A short text for people: "created 2026-12-24T06:00:00Z, 12 columns".
    std::string describe() const;
};

// Word `i` (0: the time) of a record as stored, little-endian. `record` holds
// at least 4 x (i + 1) bytes. Inline: it is called for every stored value.
inline std::uint32_t record_word(std::span<const unsigned char> record, std::size_t i) noexcept {
    return load_le32(record.data() + 4 * i);
}

} // namespace snaplog::cli
