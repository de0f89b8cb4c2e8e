// Buffered output to a stream, flushed in large writes.
#include "shared/out_buffer.h"

#include "shared/console.h"

#include <cstring>

namespace snaplog::cli {

// Gathers small pieces between the start of buffer_ and end_, with limit_ marking where the room
// stops. Callers reserve, write and commit; a piece that does not fit makes make_room() drain
// first. flush() has to come last, because committed bytes stay in memory until something drains
// them.
OutBuffer::OutBuffer(std::FILE* stream, std::string name, std::size_t capacity)
    : stream_(stream), name_(std::move(name)), buffer_(capacity), end_(buffer_.data()),
      limit_(buffer_.data() + buffer_.size()) {
    std::fflush(stream_);
    std::setvbuf(stream_, nullptr, _IONBF, 0);
}

void OutBuffer::append(std::string_view text) {
    if (text.size() >= direct_piece) {
        // What is pending goes first, or the large piece would overtake it.
        drain();
        write(text.data(), text.size());
        return;
    }
    char* p = reserve(text.size());
    std::memcpy(p, text.data(), text.size());
    commit(p + text.size());
}

void OutBuffer::write(const char* data, std::size_t n) {
    if (n > 0 && std::fwrite(data, 1, n, stream_) != n) {
        throw write_error(stream_, name_);
    }
}

void OutBuffer::drain() {
    write(buffer_.data(), static_cast<std::size_t>(end_ - buffer_.data()));
    end_ = buffer_.data();
}

void OutBuffer::make_room(std::size_t n) {
    drain();
    if (buffer_.size() < n) { // one piece longer than the whole buffer
        buffer_.resize(n);
        // The resize may move the storage, so both pointers are taken anew.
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
