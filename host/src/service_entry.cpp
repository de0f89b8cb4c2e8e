// The host's one service entry: a switch on the slot, reading the arguments
// in the order and types of the kit's signatures (32-bit integers and
// pointers; the variadic services hand their fixed arguments and a va_list*).
#include "tlmhost/host.h"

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

constexpr const char* kSlotNames[TLM_SLOT_COUNT] = {
    "HlpInputsPut",
    "HlpOutputsGet",
    "HlpMemAlloc",
    "HlpMemReAlloc",
    "HlpMemFree",
    "HlpPrintf",
    "HlpDtWordPtr",
    "HlpDtReadFileTypeSize",
    "HlpFopen",
    "HlpFread",
    "HlpFgetc",
    "HlpFputc",
    "HlpFwrite",
    "HlpFclose",
    "HlpFgets",
    "HlpFputs",
    "HlpFtell",
    "HlpFseek",
    "HlpFprintf",
    "HlpSetMode",
    "HlpFilelength",
    "HlpSprintf",
    "HlpTimerInstall",
    "HlpTimerDeinstall",
    "HlpIntHandlerInstall",
    "HlpIntHandlerDeinstall",
    "HlpVecSet",
    "HlpVecGet",
    "HlpVecRestore",
    "HlpMapPhysical",
    "HlpPtimerSet",
    "HlpPtimerPoll",
    "HlpAddressParse",
    "HlpWordsPut",
    "HlpWordsGet",
    "dprint",
    "HlpPciBiosFindDevice",
    "HlpPciBiosFindClass",
    "HlpPciBiosReadConfigByte",
    "HlpPciBiosReadConfigWord",
    "HlpPciBiosReadConfigDword",
    "HlpPciBiosWriteConfigByte",
    "HlpPciBiosWriteConfigWord",
    "HlpPciBiosWriteConfigDword",
};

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

const char* slot_name(uint32_t slot) {
    static thread_local char other[16];
    if (slot < TLM_SLOT_COUNT) {
        return kSlotNames[slot];
    }
    std::snprintf(other, sizeof other, "slot %u", slot);
    return other;
}

uintptr_t Host::serve_word_ptr(va_list args) {
    if (recording_ || faults_armed_) {
        return serve(4u * SLOT_HlpDtWordPtr, args); // logged or faulted: the full way
    }
    ++calls_[SLOT_HlpDtWordPtr];
    const uint32_t file = va_arg(args, uint32_t);
    const uint32_t element = va_arg(args, uint32_t);
    const uint32_t word = va_arg(args, uint32_t);
    return as_result(table_.word_ptr(file, element, word));
}

uintptr_t Host::serve(uint32_t slot_offset, va_list args) {
    const uint32_t slot = slot_offset / 4;
    if (slot_offset % 4 != 0 || slot >= TLM_SLOT_COUNT) {
        ++bad_slot_calls_;
        return 0;
    }
    ++calls_[slot];
    if (recording_) {
        call_log_.push_back(static_cast<TLM_SLOT>(slot));
    }
    uint32_t bytes = 0;
    const bool fail = faults_armed_ && fault_due(slot, bytes);

    switch (slot) {
    case SLOT_HlpMemAlloc: {
        const uint32_t size = va_arg(args, uint32_t);
        return as_result(mem_alloc(size, fail));
    }
    case SLOT_HlpMemReAlloc: {
        void* block = va_arg(args, void*);
        const uint32_t size = va_arg(args, uint32_t);
        return as_result(mem_realloc(block, size, fail));
    }
    case SLOT_HlpMemFree: {
        void* block = va_arg(args, void*);
        return as_result(mem_free(block));
    }
    case SLOT_HlpPrintf: {
        const char* fmt = va_arg(args, const char*);
        va_list* values = va_arg(args, va_list*);
        const size_t before = console_.size();
        print(fmt, values);
        return as_result(static_cast<uint32_t>(console_.size() - before));
    }
    case SLOT_HlpDtWordPtr: {
        const uint32_t file = va_arg(args, uint32_t);
        const uint32_t element = va_arg(args, uint32_t);
        const uint32_t word = va_arg(args, uint32_t);
        return fail ? 0 : as_result(table_.word_ptr(file, element, word));
    }
    case SLOT_HlpFopen: {
        const char* name = va_arg(args, const char*);
        const char* mode = va_arg(args, const char*);
        return as_result(fopen(name, mode, fail));
    }
    case SLOT_HlpFread: {
        void* buf = va_arg(args, void*);
        const uint32_t size = va_arg(args, uint32_t);
        const uint32_t count = va_arg(args, uint32_t);
        HSTREAM fp = va_arg(args, HSTREAM);
        return as_result(fread(buf, size, count, fp, fail, bytes));
    }
    case SLOT_HlpFwrite: {
        const void* buf = va_arg(args, const void*);
        const uint32_t size = va_arg(args, uint32_t);
        const uint32_t count = va_arg(args, uint32_t);
        HSTREAM fp = va_arg(args, HSTREAM);
        return as_result(fwrite(buf, size, count, fp, fail, bytes));
    }
    case SLOT_HlpFgetc: {
        HSTREAM fp = va_arg(args, HSTREAM);
        return as_result(fgetc(fp, fail));
    }
    case SLOT_HlpFputc: {
        const int32_t c = va_arg(args, int32_t);
        HSTREAM fp = va_arg(args, HSTREAM);
        return as_result(fputc(c, fp, fail));
    }
    case SLOT_HlpFclose: {
        HSTREAM fp = va_arg(args, HSTREAM);
        return as_result(fclose(fp, fail));
    }
    case SLOT_HlpFgets: {
        char* buf = va_arg(args, char*);
        const int32_t limit = va_arg(args, int32_t);
        HSTREAM fp = va_arg(args, HSTREAM);
        return as_result(fgets(buf, limit, fp, fail));
    }
    case SLOT_HlpFputs: {
        const char* text = va_arg(args, const char*);
        HSTREAM fp = va_arg(args, HSTREAM);
        return as_result(fputs(text, fp, fail));
    }
    case SLOT_HlpFtell: {
        HSTREAM fp = va_arg(args, HSTREAM);
        return as_result(ftell(fp, fail));
    }
    case SLOT_HlpFseek: {
        HSTREAM fp = va_arg(args, HSTREAM);
        const int32_t offset = va_arg(args, int32_t);
        const int32_t origin = va_arg(args, int32_t);
        return as_result(fseek(fp, offset, origin, fail));
    }
    case SLOT_HlpFilelength: {
        HSTREAM fp = va_arg(args, HSTREAM);
        return as_result(filelength(fp, fail));
    }
    case SLOT_HlpAddressParse: {
        char** text = va_arg(args, char**);
        BINADDR* addr = va_arg(args, BINADDR*);
        return as_result(address_parse(text, addr, fail));
    }
    default:
        return 0;
    }
}

} // namespace tlmhost
