// Host state: the current host, console, memory, counters and faults.
#include "tlmhost/host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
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

// ---- Counters and faults ----------------------------------------------------

uint64_t Host::total_calls() const {
    return std::accumulate(calls_.begin(), calls_.end(), uint64_t{0});
}

void Host::reset_counters() {
    calls_.fill(0);
    bad_slot_calls_ = 0;
}

bool Host::can_fail(TLM_SLOT slot) {
    switch (slot) {
    case SLOT_HlpMemAlloc:
    case SLOT_HlpMemReAlloc:
    case SLOT_HlpFopen:
    case SLOT_HlpFread:
    case SLOT_HlpFwrite:
    case SLOT_HlpFgets:
    case SLOT_HlpFseek:
    case SLOT_HlpFtell:
    case SLOT_HlpFilelength:
    case SLOT_HlpFgetc:
    case SLOT_HlpFputc:
    case SLOT_HlpFputs:
    case SLOT_HlpFclose:
    case SLOT_HlpDtWordPtr:
    case SLOT_HlpAddressParse:
        return true;
    default:
        return false;
    }
}

void Host::fail_call(TLM_SLOT slot, uint32_t nth, uint32_t bytes, bool and_later) {
    if (slot >= TLM_SLOT_COUNT || nth == 0) {
        return;
    }
    fault_countdown_[slot] = nth;
    fault_bytes_[slot] = bytes;
    fault_and_later_[slot] = and_later;
    faults_armed_ = true;
}

void Host::fail_any_call(uint32_t kth, uint32_t bytes) {
    if (kth == 0) {
        return;
    }
    any_countdown_ = kth;
    any_bytes_ = bytes;
    faults_armed_ = true;
}

void Host::clear_faults() {
    fault_countdown_.fill(0);
    fault_bytes_.fill(0);
    fault_and_later_.fill(false);
    any_countdown_ = 0;
    any_bytes_ = 0;
    faults_armed_ = false;
    faults_fired_ = 0;
    last_fault_slot_ = TLM_SLOT_COUNT;
}

// Counts the call down against the armed faults; true when it is to fail.
bool Host::fault_due(uint32_t slot, uint32_t& bytes) {
    bool due = false;
    if (fault_countdown_[slot] != 0 && --fault_countdown_[slot] == 0) {
        due = true;
        bytes = fault_bytes_[slot];
        if (fault_and_later_[slot]) {
            fault_countdown_[slot] = 1;
        }
    }
    if (any_countdown_ != 0 && --any_countdown_ == 0) {
        due = true;
        bytes = any_bytes_;
    }
    if (due && can_fail(static_cast<TLM_SLOT>(slot))) {
        ++faults_fired_;
        last_fault_slot_ = static_cast<TLM_SLOT>(slot);
        return true;
    }
    return false;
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
        echo_->write(console_.data() + start, static_cast<std::streamsize>(length));
        echo_->flush();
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
