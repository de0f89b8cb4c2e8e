// PostgreSQL's binary COPY stream, written big-endian.
#include "collect/pg_copy.h"

#include <bit>

namespace snaplog::cli {

void PgCopyWriter::be16(std::uint16_t v) {
    out_ += static_cast<char>(v >> 8);
    out_ += static_cast<char>(v & 0xff);
}

void PgCopyWriter::be32(std::uint32_t v) {
    be16(static_cast<std::uint16_t>(v >> 16));
    be16(static_cast<std::uint16_t>(v & 0xffff));
}

void PgCopyWriter::be64(std::uint64_t v) {
    be32(static_cast<std::uint32_t>(v >> 32));
    be32(static_cast<std::uint32_t>(v & 0xffffffffu));
}

void PgCopyWriter::header() {
    static constexpr char signature[] = "PGCOPY\n\377\r\n";
    out_.append(signature, sizeof signature); // with its closing zero byte
    be32(0);                                  // flags: no OIDs
    be32(0);                                  // header extension length
}

void PgCopyWriter::row(std::uint16_t fields) {
    be16(fields);
}

void PgCopyWriter::int8(std::int64_t v) {
    be32(8);
    be64(static_cast<std::uint64_t>(v));
}

void PgCopyWriter::float8(double v) {
    be32(8);
    be64(std::bit_cast<std::uint64_t>(v));
}

void PgCopyWriter::null() {
    be32(0xffffffffu);
}

void PgCopyWriter::timestamp(std::int64_t unix_seconds) {
    int8((unix_seconds - pg_epoch_unix) * 1000000);
}

void PgCopyWriter::trailer() {
    be16(0xffff);
}

} // namespace snaplog::cli
