// Buffered output to a stream: callers write straight into the buffer.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace snaplog::cli {

class OutBuffer {
public:
    // `name` is how the stream is called in messages.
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
    void append(std::string_view text);

    // Hands the buffer to the stream and flushes it. Throws CommandError
    // (exit_failed) when the stream does not take it all.
    void flush();

private:
    void make_room(std::size_t n);
    void drain();

    std::FILE* stream_;
    std::string name_;
    std::vector<char> buffer_;
    char* end_;
    char* limit_;
};

} // namespace snaplog::cli
