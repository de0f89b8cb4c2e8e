// PostgreSQL's binary COPY stream: the parts that are not written inline.
#include "store/pg_copy.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace snaplog::cli {

void PgCopyWriter::grow(std::size_t n) {
    buffer_.resize(std::max<std::size_t>({2 * buffer_.size(), size_ + n, 4096}));
}

void PgCopyWriter::header() {
    static constexpr char signature[] = "PGCOPY\n\377\r\n";
    std::memcpy(room(sizeof signature), signature, sizeof signature); // with its closing zero
    put_be<4>(room(4), 0); // flags: no OIDs
    put_be<4>(room(4), 0); // header extension length
}

void PgCopyWriter::float8(double v) {
    field8(std::bit_cast<std::uint64_t>(v));
}

} // namespace snaplog::cli
