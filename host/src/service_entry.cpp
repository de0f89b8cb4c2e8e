// The host's one service entry and its service table: one row per slot of
// the kit's list, with the slot's name, whether it has a failure mode, and the
// code that serves it. Each served slot reads its arguments in the order and
// types of the kit's signatures (32-bit integers and pointers; the variadic
// services hand their fixed arguments and a va_list*); the others answer 0.
#include "tlmhost/host.h"

#include <cstdio>
#include <iterator>

extern "C" uintptr_t tlmhost_service_entry(uint32_t slot_offset, ...) {
    tlmhost::Host* host = tlmhost::Host::current();
    if (host == nullptr) {
        return 0;
    }
    va_list args;
    va_start(args, slot_offset);
    // A scan asks for one data-table word per logged value: that call takes
    // the short way, everything else the switch.
    const uintptr_t result = slot_offset == 4u * SLOT_HlpDtWordPtr ? host->serve_word_ptr(args)
                                                                   : host->serve(slot_offset, args);
    va_end(args);
    return result;
}

namespace tlmhost {

namespace {

template <typename T> uintptr_t as_result(T* p) {
    return reinterpret_cast<uintptr_t>(p);
}
uintptr_t as_result(int32_t v) {
    return static_cast<uintptr_t>(static_cast<uint32_t>(v));
}
uintptr_t as_result(uint32_t v) {
    return v;
}

} // namespace

// ---- The services -------------------------------------------------------------
// Service<slot>::serve reads the call's arguments from `args`, serves it for
// `host` and returns the 32-bit result; with fault.fail it fails in its own
// way instead. can_fail says whether it has such a way (a fault that lands on
// a slot without one is used up and nothing fails).

// A slot the host does not serve: every call answers 0.
template <TLM_SLOT slot> struct Service {
    static constexpr bool can_fail = false;
    static uintptr_t serve(Host&, va_list, Fault) { return 0; }
};

template <> struct Service<SLOT_HlpMemAlloc> {
    static constexpr bool can_fail = true; // null
    static uintptr_t serve(Host& host, va_list args, Fault fault) {
        const uint32_t size = va_arg(args, uint32_t);
        return as_result(host.mem_alloc(size, fault.fail));
    }
};

template <> struct Service<SLOT_HlpMemReAlloc> {
    static constexpr bool can_fail = true; // null, the old block kept
    static uintptr_t serve(Host& host, va_list args, Fault fault) {
        void* block = va_arg(args, void*);
        const uint32_t size = va_arg(args, uint32_t);
        return as_result(host.mem_realloc(block, size, fault.fail));
    }
};

template <> struct Service<SLOT_HlpMemFree> {
    static constexpr bool can_fail = false;
    static uintptr_t serve(Host& host, va_list args, Fault) {
        void* block = va_arg(args, void*);
        return as_result(host.mem_free(block));
    }
};

template <> struct Service<SLOT_HlpPrintf> {
    static constexpr bool can_fail = false;
    static uintptr_t serve(Host& host, va_list args, Fault) {
        const char* fmt = va_arg(args, const char*);
        va_list* values = va_arg(args, va_list*);
        const size_t before = host.console_.size();
        host.print(fmt, values);
        return as_result(static_cast<uint32_t>(host.console_.size() - before));
    }
};

template <> struct Service<SLOT_HlpDtWordPtr> {
    static constexpr bool can_fail = true; // null
    static uintptr_t serve(Host& host, va_list args, Fault fault) {
        const uint32_t file = va_arg(args, uint32_t);
        const uint32_t element = va_arg(args, uint32_t);
        const uint32_t word = va_arg(args, uint32_t);
        return fault.fail ? 0 : as_result(host.table_.word_ptr(file, element, word));
    }
};

template <> struct Service<SLOT_HlpFopen> {
    static constexpr bool can_fail = true; // null, nothing opened
    static uintptr_t serve(Host& host, va_list args, Fault fault) {
        const char* name = va_arg(args, const char*);
        const char* mode = va_arg(args, const char*);
        return as_result(host.fopen(name, mode, fault.fail));
    }
};

template <> struct Service<SLOT_HlpFread> {
    static constexpr bool can_fail = true; // a short read of fault.bytes
    static uintptr_t serve(Host& host, va_list args, Fault fault) {
        void* buf = va_arg(args, void*);
        const uint32_t size = va_arg(args, uint32_t);
        const uint32_t count = va_arg(args, uint32_t);
        HSTREAM fp = va_arg(args, HSTREAM);
        return as_result(host.fread(buf, size, count, fp, fault.fail, fault.bytes));
    }
};

template <> struct Service<SLOT_HlpFgetc> {
    static constexpr bool can_fail = true; // EOF
    static uintptr_t serve(Host& host, va_list args, Fault fault) {
        HSTREAM fp = va_arg(args, HSTREAM);
        return as_result(host.fgetc(fp, fault.fail));
    }
};

template <> struct Service<SLOT_HlpFputc> {
    static constexpr bool can_fail = true; // EOF
    static uintptr_t serve(Host& host, va_list args, Fault fault) {
        const int32_t c = va_arg(args, int32_t);
        HSTREAM fp = va_arg(args, HSTREAM);
        return as_result(host.fputc(c, fp, fault.fail));
    }
};

template <> struct Service<SLOT_HlpFwrite> {
    static constexpr bool can_fail = true; // a short write of fault.bytes
    static uintptr_t serve(Host& host, va_list args, Fault fault) {
        const void* buf = va_arg(args, const void*);
        const uint32_t size = va_arg(args, uint32_t);
        const uint32_t count = va_arg(args, uint32_t);
        HSTREAM fp = va_arg(args, HSTREAM);
        return as_result(host.fwrite(buf, size, count, fp, fault.fail, fault.bytes));
    }
};

template <> struct Service<SLOT_HlpFclose> {
    static constexpr bool can_fail = true; // EOF, closed all the same
    static uintptr_t serve(Host& host, va_list args, Fault fault) {
        HSTREAM fp = va_arg(args, HSTREAM);
        return as_result(host.fclose(fp, fault.fail));
    }
};

template <> struct Service<SLOT_HlpFgets> {
    static constexpr bool can_fail = true; // null, nothing read
    static uintptr_t serve(Host& host, va_list args, Fault fault) {
        char* buf = va_arg(args, char*);
        const int32_t limit = va_arg(args, int32_t);
        HSTREAM fp = va_arg(args, HSTREAM);
        return as_result(host.fgets(buf, limit, fp, fault.fail));
    }
};

template <> struct Service<SLOT_HlpFputs> {
    static constexpr bool can_fail = true; // EOF
    static uintptr_t serve(Host& host, va_list args, Fault fault) {
        const char* text = va_arg(args, const char*);
        HSTREAM fp = va_arg(args, HSTREAM);
        return as_result(host.fputs(text, fp, fault.fail));
    }
};

template <> struct Service<SLOT_HlpFtell> {
    static constexpr bool can_fail = true; // -1
    static uintptr_t serve(Host& host, va_list args, Fault fault) {
        HSTREAM fp = va_arg(args, HSTREAM);
        return as_result(host.ftell(fp, fault.fail));
    }
};

template <> struct Service<SLOT_HlpFseek> {
    static constexpr bool can_fail = true; // -1, the position unchanged
    static uintptr_t serve(Host& host, va_list args, Fault fault) {
        HSTREAM fp = va_arg(args, HSTREAM);
        const int32_t offset = va_arg(args, int32_t);
        const int32_t origin = va_arg(args, int32_t);
        return as_result(host.fseek(fp, offset, origin, fault.fail));
    }
};

template <> struct Service<SLOT_HlpFilelength> {
    static constexpr bool can_fail = true; // -1
    static uintptr_t serve(Host& host, va_list args, Fault fault) {
        HSTREAM fp = va_arg(args, HSTREAM);
        return as_result(host.filelength(fp, fault.fail));
    }
};

template <> struct Service<SLOT_HlpAddressParse> {
    static constexpr bool can_fail = true; // 0, refused
    static uintptr_t serve(Host& host, va_list args, Fault fault) {
        char** text = va_arg(args, char**);
        BINADDR* addr = va_arg(args, BINADDR*);
        return as_result(host.address_parse(text, addr, fault.fail));
    }
};

// ---- The table ------------------------------------------------------------------

namespace {

struct ServiceRow {
    const char* name;
    bool can_fail;
    uintptr_t (*serve)(Host& host, va_list args, Fault fault);
};

// One row per slot, in slot order, made from the kit's list: no slot can be
// left without a name or without a row.
#define TLMHOST_SERVICE_ROW(name)                                                                  \
    {#name, Service<SLOT_##name>::can_fail, &Service<SLOT_##name>::serve},
constexpr ServiceRow kServices[] = {TLM_SLOT_LIST(TLMHOST_SERVICE_ROW)};
#undef TLMHOST_SERVICE_ROW
static_assert(std::size(kServices) == TLM_SLOT_COUNT);

} // namespace

const char* slot_name(uint32_t slot) {
    static thread_local char other[16];
    if (slot < TLM_SLOT_COUNT) {
        return kServices[slot].name;
    }
    std::snprintf(other, sizeof other, "slot %u", slot);
    return other;
}

bool Host::can_fail(TLM_SLOT slot) {
    return slot < TLM_SLOT_COUNT && kServices[slot].can_fail;
}

uintptr_t Host::serve_word_ptr(va_list args) {
    if (log_.recording() || faults_.armed()) {
        return serve(4u * SLOT_HlpDtWordPtr, args); // logged or faulted: the full way
    }
    log_.note(SLOT_HlpDtWordPtr);
    return Service<SLOT_HlpDtWordPtr>::serve(*this, args, Fault{});
}

uintptr_t Host::serve(uint32_t slot_offset, va_list args) {
    const uint32_t index = slot_offset / 4;
    if (slot_offset % 4 != 0 || index >= TLM_SLOT_COUNT) {
        log_.note_bad_slot();
        return 0;
    }
    const auto slot = static_cast<TLM_SLOT>(index);
    const ServiceRow& row = kServices[slot];
    log_.note(slot);
    const Fault fault = faults_.armed() ? faults_.take(slot, row.can_fail) : Fault{};
    return row.serve(*this, args, fault);
}

} // namespace tlmhost
