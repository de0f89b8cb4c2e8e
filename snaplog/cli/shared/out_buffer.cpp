// Buffered output to a stream, flushed in large writes.
#include "shared/out_buffer.h"

#include "shared/console.h"

#include <cstring>

namespace snaplog::cli {

OutBuffer::OutBuffer(std::FILE* stream, std::string name, std::size_t capacity)
    : stream_(stream), name_(std::move(name)), buffer_(capacity), end_(buffer_.data()),
      limit_(buffer_.data() + buffer_.size()) {}

void OutBuffer::append(std::string_view text) {
    char* p = reserve(text.size());
    std::memcpy(p, text.data(), text.size());
    commit(p + text.size());
}

void OutBuffer::drain() {
    const auto n = static_cast<std::size_t>(end_ - buffer_.data());
    if (n > 0 && std::fwrite(buffer_.data(), 1, n, stream_) != n) {
        throw write_error(stream_, name_);
    }
    end_ = buffer_.data();
}

void OutBuffer::make_room(std::size_t n) {
    drain();
    if (buffer_.size() < n) { // one piece longer than the whole buffer
        buffer_.resize(n);
        end_ = buffer_.data();
        limit_ = buffer_.data() + buffer_.size();
    }
}

void OutBuffer::flush() {
    drain();
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
        throw write_error(stream_, name_);
    }
}

} // namespace snaplog::cli
