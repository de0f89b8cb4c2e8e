// PostgreSQL's binary COPY stream, written big-endian: each call appends its
// bytes to the buffer in one piece.
#include "collect/pg_copy.h"

#include <bit>

namespace snaplog::cli {

namespace {

// Writes the low `N` bytes of `v` to `at`, most significant first.
template <int N>
void put_be(char* at, std::uint64_t v) {
    for (int i = 0; i < N; ++i) {
        at[i] = static_cast<char>(v >> (8 * (N - 1 - i)));
    }
}

} // namespace

void PgCopyWriter::be16(std::uint16_t v) {
    char b[2];
    put_be<2>(b, v);
    out_.append(b, sizeof b);
}

void PgCopyWriter::be32(std::uint32_t v) {
    char b[4];
    put_be<4>(b, v);
    out_.append(b, sizeof b);
}

void PgCopyWriter::field8(std::uint64_t v) {
    char b[12];
    put_be<4>(b, 8); // the length
    put_be<8>(b + 4, v);
    out_.append(b, sizeof b);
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
    field8(static_cast<std::uint64_t>(v));
}

void PgCopyWriter::float8(double v) {
    field8(std::bit_cast<std::uint64_t>(v));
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
