// Hand-made logs for the Store tests (SQLite and PostgreSQL): an identity,
// columns with tags, and records given as words (the time, then one word per
// column), with the batches that carry them.
#pragma once

#include "store/store.h"

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace snaplog::cli::test_logs {

// Builds small logs in memory and cuts batches out of them. Column descriptions and rows of words
// go into a TestLog, whose constructor derives the identity from them. The identity's first record
// and the batch data come from the same byte encoder, so they agree. A column whose name equals
// its address counts as untagged and gets no unit.
inline ColumnView column(std::size_t i, const std::string& address, const std::string& name,
                         ValueKind kind, double scale = 1, double offset = 0, int decimals = -1,
                         int bit = -1) {
    ColumnView c;
    c.index = i;
    c.address = address;
    c.name = name;
    c.unit = name == address ? "" : "u";
    c.kind = kind;
    c.bit = bit;
    c.scale = scale;
    c.offset = offset;
    c.decimals = decimals;
    c.tagged = name != address;
    return c;
}

struct TestLog {
    LogIdentity identity;
    std::vector<ColumnView> columns;
    std::vector<std::vector<std::uint32_t>> records;

    TestLog(std::uint32_t ctime, std::vector<ColumnView> cols,
            std::vector<std::vector<std::uint32_t>> recs)
        : columns(std::move(cols)), records(std::move(recs)) {
        // Lowest byte first, into header bytes 16 to 19: 0x01020304 becomes 04 03 02 01.
        for (std::size_t b = 0; b < 4; ++b) {
            identity.header[16 + b] = static_cast<unsigned char>(ctime >> (8 * b));
        }
        for (const ColumnView& c : columns) {
            std::string text = c.address;
            // Every address fills exactly 13 bytes: "MW0" gets ten NULs, a longer text is cut.
            text.resize(13, '\0');
            identity.address_block.insert(identity.address_block.end(), text.begin(), text.end());
        }
        // Needs at least one record, as bytes() indexes records unchecked.
        identity.first_record = bytes(0, 1);
    }
    // The time word counts too: four columns give 20 bytes. Each row must hold that many words.
    std::size_t record_size() const { return 4 * (columns.size() + 1); }
    // Records [from, to) as stored.
    std::vector<unsigned char> bytes(std::size_t from, std::size_t to) const {
        std::vector<unsigned char> out;
        for (std::size_t r = from; r < to; ++r) {
            for (const std::uint32_t w : records[r]) {
                for (int b = 0; b < 4; ++b) {
                    out.push_back(static_cast<unsigned char>(w >> (8 * b)));
                }
            }
        }
        return out;
    }
};

inline std::uint32_t bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// 2026-03-01T06:00:00Z, and the oven log: a scaled word, a float, a bit.
constexpr std::uint32_t t0 = 1772344800;

// Two times occur twice, so time alone does not identify a record. Raw 2005 scales to 200.5, 8
// sets bit 3, 65535 reads as -1 when signed, and 0x7fc00000 is a NaN.
inline TestLog oven_log(std::uint32_t ctime = t0) {
    return TestLog(ctime,
                   {column(0, "MW0", "oven_temp", ValueKind::word_unsigned, 0.1, 0, 1),
                    column(1, "MD4", "flow", ValueKind::floating),
                    column(2, "M5.3", "door", ValueKind::bit, 1, 0, -1, 3),
                    column(3, "MW10", "MW10", ValueKind::word_signed)},
                   {{t0, 2005, bits(1.5f), 8, 65535},
                    {t0, 2010, bits(-0.25f), 0, 1},
                    {t0 + 1, 2015, 0x7fc00000u, 8, 32768},
                    {t0 + 1, 2020, bits(3.0f), 0, 2},
                    {t0 + 2, 2025, bits(4.0f), 8, 3}});
}

inline Batch batch_of(const TestLog& log, std::int64_t id, std::size_t from, std::size_t to,
                      std::vector<unsigned char>& keep) {
    // Replaces what keep held; records 2 to 5 of the oven log give 60 bytes.
    keep = log.bytes(from, to);
    return {id, from, log.record_size(), keep};
}

} // namespace snaplog::cli::test_logs
