// The Host itself: which Host is current, its console, its memory blocks
// and its address parsing.
#include "tlmhost/host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace tlmhost {

namespace {

// Fill of freshly allocated bytes: code that relies on zeroed memory shows up.
constexpr unsigned char kFreshFill = 0xA5;

} // namespace

Host::Host() {
    current_ = this;
}

Host::~Host() {
    if (current_ == this) {
        current_ = nullptr;
    }
    for (Block& b : blocks_) {
        std::free(b.ptr);
    }
    for (Stream& s : streams_) {
        std::fclose(s.fp);
    }
}

// ---- Console ------------------------------------------------------------------

// The format comes from the module: that is the point of the service.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
void Host::print(const char* fmt, va_list* values) {
    if (fmt == nullptr || values == nullptr) {
        return;
    }
    char small[512];
    va_list copy;
    va_copy(copy, *values);
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) {
        return;
    }
    const auto length = static_cast<size_t>(n);
    const size_t start = console_.size();
    if (length < sizeof small) {
        console_.append(small, length);
    } else {
        console_.resize(start + length + 1);
        std::vsnprintf(&console_[start], length + 1, fmt, *values);
        console_.resize(start + length);
    }
    if (echo_ != nullptr) {
        // Every console line begins with its line break: the first one echoed
        // leaves it out, so that the echo does not start with a blank line.
        const size_t skip = !echoed_ && length > 0 && console_[start] == '\n' ? 1 : 0;
        echo_->write(console_.data() + start + skip, static_cast<std::streamsize>(length - skip));
        echo_->flush();
        echoed_ = echoed_ || length > skip;
    }
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// ---- Memory -------------------------------------------------------------------

uint64_t Host::bytes_outstanding() const {
    uint64_t total = 0;
    for (const Block& b : blocks_) {
        total += b.size;
    }
    return total;
}

void* Host::mem_alloc(uint32_t size, bool fail) {
    if (fail) {
        return nullptr;
    }
    void* p = std::malloc(std::max<size_t>(size, 1));
    if (p == nullptr) {
        return nullptr;
    }
    std::memset(p, kFreshFill, std::max<size_t>(size, 1));
    blocks_.push_back({p, size});
    return p;
}

void* Host::mem_realloc(void* block, uint32_t size, bool fail) {
    if (block == nullptr) {
        return mem_alloc(size, fail);
    }
    auto it = std::find_if(blocks_.begin(), blocks_.end(),
                           [block](const Block& b) { return b.ptr == block; });
    if (it == blocks_.end()) {
        ++bad_blocks_;
        return nullptr;
    }
    if (fail) {
        return nullptr;
    }
    void* p = std::realloc(block, std::max<size_t>(size, 1));
    if (p == nullptr) {
        return nullptr; // the old block is still held
    }
    if (size > it->size) {
        std::memset(static_cast<unsigned char*>(p) + it->size, kFreshFill, size - it->size);
    }
    it->ptr = p;
    it->size = size;
    return p;
}

int32_t Host::mem_free(void* block) {
    if (block == nullptr) {
        return 0;
    }
    auto it = std::find_if(blocks_.begin(), blocks_.end(),
                           [block](const Block& b) { return b.ptr == block; });
    if (it == blocks_.end()) {
        ++bad_blocks_;
        return -1;
    }
    std::free(it->ptr);
    blocks_.erase(it);
    return 0;
}

int32_t Host::address_parse(char** text, BINADDR* addr, bool fail) {
    if (fail || text == nullptr || *text == nullptr || addr == nullptr) {
        return 0;
    }
    const std::string_view view(*text);
    if (!table_.parse(view, *addr)) {
        return 0;
    }
    if (parse_hook_) {
        parse_hook_(*text);
    }
    *text += view.size();
    return -1;
}

} // namespace tlmhost
