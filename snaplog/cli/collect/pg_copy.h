// PostgreSQL's binary COPY stream, written: the 19-byte header, then per row
// a 16-bit field count and each field as a 32-bit length (-1: NULL) and its
// bytes, all big-endian, then the 16-bit trailer -1. A timestamp field is
// the microseconds since 2000-01-01 00:00:00 UTC as a 64-bit integer.
#pragma once

#include <cstdint>
#include <string>

namespace snaplog::cli {

// The seconds from 1970-01-01 to 2000-01-01 UTC, PostgreSQL's epoch.
inline constexpr std::int64_t pg_epoch_unix = 946684800;

// Appends binary COPY data to a text buffer it does not own. Never fails.
class PgCopyWriter {
public:
    explicit PgCopyWriter(std::string& out) : out_(out) {}

    // The stream's header: the signature, no flags, no extension.
    void header();
    // A row of `fields` fields; exactly that many field calls follow.
    void row(std::uint16_t fields);
    void int8(std::int64_t v);
    void float8(double v);
    void null();
    // A timestamptz of `unix_seconds` (seconds since 1970 UTC).
    void timestamp(std::int64_t unix_seconds);
    // The end of the stream.
    void trailer();

private:
    void be16(std::uint16_t v);
    void be32(std::uint32_t v);
    // An 8-byte field: its length, then `v`.
    void field8(std::uint64_t v);
    std::string& out_;
};

} // namespace snaplog::cli
