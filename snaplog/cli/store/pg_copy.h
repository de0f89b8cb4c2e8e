// PostgreSQL's binary COPY stream, written: the 19-byte header, then per row
// a 16-bit field count and each field as a 32-bit length (-1: NULL) and its
// bytes, all big-endian, then the 16-bit trailer -1. A timestamp field is
// the microseconds since 2000-01-01 00:00:00 UTC as a 64-bit integer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace snaplog::cli {

// The seconds from 1970-01-01 to 2000-01-01 UTC, PostgreSQL's epoch.
inline constexpr std::int64_t pg_epoch_unix = 946684800;

// Writes binary COPY data into a buffer of its own, which grows as needed
// and is kept across clear(). Never fails (but for memory).
class PgCopyWriter {
public:
    // The stream's header: the signature, no flags, no extension.
    void header();
    // A row of `fields` fields; exactly that many field calls follow.
    void row(std::uint16_t fields) { put_be<2>(room(2), fields); }
    void int8(std::int64_t v) { field8(static_cast<std::uint64_t>(v)); }
    void float8(double v);
    void null() { put_be<4>(room(4), 0xffffffffu); }
    // A timestamptz of `unix_seconds` (seconds since 1970 UTC).
    void timestamp(std::int64_t unix_seconds) { int8((unix_seconds - pg_epoch_unix) * 1000000); }
    // The end of the stream.
    void trailer() { put_be<2>(room(2), 0xffff); }

    // What was written since the last clear().
    std::string_view data() const noexcept { return {buffer_.data(), size_}; }
    std::size_t size() const noexcept { return size_; }
    void clear() noexcept { size_ = 0; }

private:
    // Writes the low `N` bytes of `v` to `at`, most significant first.
    template <int N>
    static void put_be(char* at, std::uint64_t v) {
        for (int i = 0; i < N; ++i) {
            at[i] = static_cast<char>(v >> (8 * (N - 1 - i)));
        }
    }
    // An 8-byte field: its length, then `v`.
    void field8(std::uint64_t v) {
        char* at = room(12);
        put_be<4>(at, 8);
        put_be<8>(at + 4, v);
    }
    // The next `n` bytes of the stream, to be written.
    char* room(std::size_t n) {
        if (size_ + n > buffer_.size()) {
            grow(n);
        }
        char* at = buffer_.data() + size_;
        size_ += n;
        return at;
    }
    void grow(std::size_t n);

    std::string buffer_; // its first size_ bytes are the stream
    std::size_t size_ = 0;
};

} // namespace snaplog::cli
