// The host's file streams, on stdio. A module names its files in 8-bit text
// (module_text.h); they are opened by that name's path, through the wide
// call on Windows.
#include "platform.h"
#include "tlmhost/host.h"
#include "tlmhost/module_text.h"

#include "utf8_names/paths.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tlmhost {

namespace {

// A handle is the stream's id scaled so that no handle is null; it is never
// dereferenced, only compared.
HSTREAM handle_of(uint32_t id) {
    return reinterpret_cast<HSTREAM>(static_cast<uintptr_t>(id) * 4u);
}

// r, w or a, then at most one '+' and one 'b' in either order. Anything else
// is refused before it reaches the C library (some refuse it by aborting).
bool valid_mode(const char* mode) {
    if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        return false;
    }
    bool plus = false;
    bool binary = false;
    for (const char* c = mode + 1; *c != '\0'; ++c) {
        if (*c == '+' && !plus) {
            plus = true;
        } else if (*c == 'b' && !binary) {
            binary = true;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

std::vector<std::string> Host::open_stream_names() const {
    std::vector<std::string> names;
    for (const Stream& s : streams_) {
        names.push_back(s.name);
    }
    return names;
}

HSTREAM Host::fopen(const char* name, const char* mode, bool fail) {
    if (fail || name == nullptr || !valid_mode(mode)) {
        return nullptr;
    }
    if (open_hook_) {
        open_hook_(name, mode);
    }
    std::FILE* fp = utf8_names::open_file(platform::native_path(text_of_module(name)), mode);
    if (fp == nullptr) {
        return nullptr;
    }
    const uint32_t id = next_stream_id_;
    // Ids are never reused within a Host (a stale handle stays unknown);
    // 2^30 opens would be needed to wrap.
    next_stream_id_ = next_stream_id_ + 1 >= (1u << 30) ? 1 : next_stream_id_ + 1;
    streams_.push_back({id, fp, name});
    return handle_of(id);
}

Host::Stream* Host::stream(HSTREAM handle) {
    for (Stream& s : streams_) {
        if (handle_of(s.id) == handle) {
            return &s;
        }
    }
    ++bad_handles_;
    return nullptr;
}

namespace {

// The bytes a failing read or write still transfers: `bytes`, at most the
// request.
size_t short_transfer(uint32_t size, uint32_t count, uint32_t bytes) {
    return static_cast<size_t>(std::min<uint64_t>(bytes, uint64_t{size} * count));
}

} // namespace

uint32_t Host::fread(void* buf, uint32_t size, uint32_t count, HSTREAM fp, bool fail,
                     uint32_t bytes) {
    Stream* s = stream(fp);
    if (s == nullptr || buf == nullptr || size == 0 || count == 0) {
        return 0;
    }
    if (fail) {
        return static_cast<uint32_t>(std::fread(buf, 1, short_transfer(size, count, bytes), s->fp) /
                                     size);
    }
    return static_cast<uint32_t>(std::fread(buf, size, count, s->fp));
}

uint32_t Host::fwrite(const void* buf, uint32_t size, uint32_t count, HSTREAM fp, bool fail,
                      uint32_t bytes) {
    Stream* s = stream(fp);
    if (s == nullptr || buf == nullptr || size == 0 || count == 0) {
        return 0;
    }
    if (fail) {
        return static_cast<uint32_t>(
            std::fwrite(buf, 1, short_transfer(size, count, bytes), s->fp) / size);
    }
    return static_cast<uint32_t>(std::fwrite(buf, size, count, s->fp));
}

char* Host::fgets(char* buf, int32_t limit, HSTREAM fp, bool fail) {
    Stream* s = stream(fp);
    if (s == nullptr || fail || buf == nullptr || limit <= 0) {
        return nullptr;
    }
    return std::fgets(buf, limit, s->fp);
}

int32_t Host::fgetc(HSTREAM fp, bool fail) {
    Stream* s = stream(fp);
    if (s == nullptr || fail) {
        return EOF;
    }
    return std::fgetc(s->fp);
}

int32_t Host::fputc(int32_t c, HSTREAM fp, bool fail) {
    Stream* s = stream(fp);
    if (s == nullptr || fail) {
        return EOF;
    }
    return std::fputc(c, s->fp);
}

int32_t Host::fputs(const char* text, HSTREAM fp, bool fail) {
    Stream* s = stream(fp);
    if (s == nullptr || fail || text == nullptr) {
        return EOF;
    }
    return std::fputs(text, s->fp) < 0 ? EOF : 0;
}

int32_t Host::ftell(HSTREAM fp, bool fail) {
    Stream* s = stream(fp);
    if (s == nullptr || fail) {
        return -1;
    }
    const long pos = std::ftell(s->fp);
    return pos < 0 ? -1 : static_cast<int32_t>(pos); // long is 32 bits here
}

int32_t Host::fseek(HSTREAM fp, int32_t offset, int32_t origin, bool fail) {
    Stream* s = stream(fp);
    if (s == nullptr || fail || origin < 0 || origin > 2) {
        return -1;
    }
    static constexpr int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    return std::fseek(s->fp, offset, kOrigins[origin]) == 0 ? 0 : -1;
}

int32_t Host::fclose(HSTREAM fp, bool fail) {
    Stream* s = stream(fp);
    if (s == nullptr) {
        return EOF;
    }
    const int result = std::fclose(s->fp);
    streams_.erase(streams_.begin() + (s - streams_.data()));
    return fail || result != 0 ? EOF : 0;
}

int32_t Host::filelength(HSTREAM fp, bool fail) {
    Stream* s = stream(fp);
    if (s == nullptr || fail) {
        return -1;
    }
    const long here = std::ftell(s->fp);
    if (here < 0 || std::fseek(s->fp, 0, SEEK_END) != 0) {
        return -1;
    }
    const long end = std::ftell(s->fp);
    std::fseek(s->fp, here, SEEK_SET);
    return end < 0 ? -1 : static_cast<int32_t>(end);
}

} // namespace tlmhost
