// Buffered output to a stream: callers write straight into the buffer, and
// large pieces go to the stream as they are. The buffer is the stream's only
// one (the stream is made unbuffered), so that every write is one system call
// of the whole piece: no copy into the C run-time's small buffer, and no piece
// split into a large write and a small one.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace snaplog::cli {

class OutBuffer {
public:
    // `name` is how the stream is called in messages. Flushes the stream and
    // makes it unbuffered: only this buffer writes to it from then on.
    OutBuffer(std::FILE* stream, std::string name, std::size_t capacity = std::size_t{1} << 20);
    OutBuffer(const OutBuffer&) = delete;
    OutBuffer& operator=(const OutBuffer&) = delete;

    // Room for at least n bytes: write there, then commit() the end.
    char* reserve(std::size_t n) {
        if (static_cast<std::size_t>(limit_ - end_) < n) {
            make_room(n);
        }
        return end_;
    }
    void commit(char* end) noexcept { end_ = end; }
    // Adds `text`: a piece of direct_piece bytes or more goes to the stream at
    // once after what is pending, without a copy. Throws CommandError
    // (exit_failed) when the stream does not take what is written.
    void append(std::string_view text);

    // Pieces this long are written as they are: gathering them gains nothing.
    static constexpr std::size_t direct_piece = std::size_t{64} << 10;

    // Hands the buffer to the stream and flushes it. Throws CommandError
    // (exit_failed) when the stream does not take it all.
    void flush();

private:
    void make_room(std::size_t n);
    void drain();
    void write(const char* data, std::size_t n);

    std::FILE* stream_;
    std::string name_;
    std::vector<char> buffer_;
    char* end_;
    char* limit_;
};

} // namespace snaplog::cli
