// The 44 service stubs of the kit. The stub of slot k hands the host's
// service entry 4 * k and its own arguments, untouched and in order; the
// variadic services hand their fixed arguments and a pointer to a va_list
// holding the rest. Before the host has provided an entry (no install yet)
// every stub returns 0 and calls nothing.
#include "tlmusr.h"

#include <type_traits>

namespace {

// Every stub goes through here. The slot becomes a byte offset, so SLOT_HlpDtWordPtr, which is 6,
// reaches the host as 24, and the arguments follow through the entry's variadic part. Nothing
// there carries a type: the host knows what to read from the slot alone, so a stub must pair its
// own slot with arguments in the agreed order. Pass only 32-bit integers and pointers, one word
// each; a float would be promoted to an 8-byte double and shift whatever follows it.
template <typename R, typename... A> R call(TLM_SLOT slot, A... args) {
    if (__vp_dispatch == nullptr) {
        // Value-initialisation gives 0 for a number and null for a pointer, so HlpMemAlloc and
        // HlpFopen then look to the caller as if they had failed.
        return R{};
    }
    uintptr_t result = __vp_dispatch(4u * slot, args...);
    // The entry returns one unsigned word for all services. A pointer needs reinterpret_cast,
    // while a number is converted, so the word 0xFFFFFFFF comes out of an int32_t stub as -1.
    if constexpr (std::is_pointer_v<R>) {
        return reinterpret_cast<R>(result);
    } else {
        return static_cast<R>(result);
    }
}

} // namespace

extern "C" {

// Slot 0 makes the offset 0, which is a real service and not a mark for "none".
int32_t HlpInputsPut(uint32_t word, const WORD* data, uint32_t count) {
    return call<int32_t>(SLOT_HlpInputsPut, word, data, count);
}

int32_t HlpOutputsGet(uint32_t word, WORD* data, uint32_t count) {
    return call<int32_t>(SLOT_HlpOutputsGet, word, data, count);
}

void* HlpMemAlloc(uint32_t size) {
    return call<void*>(SLOT_HlpMemAlloc, size);
}

// A null result leaves the old block with the caller, also when no entry is set, so test the
// result before overwriting the only pointer to the block.
void* HlpMemReAlloc(void* block, uint32_t size) {
    return call<void*>(SLOT_HlpMemReAlloc, block, size);
}

int32_t HlpMemFree(void* block) {
    return call<int32_t>(SLOT_HlpMemFree, block);
}

// A C variadic function cannot pass its "..." on, so the rest travels as the address of ap, one
// word whatever form va_list has. ap lives in this frame: the host has to read it during the call,
// and the result is kept in a local so that va_end can run before the return.
int32_t HlpPrintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int32_t result = call<int32_t>(SLOT_HlpPrintf, fmt, &ap);
    va_end(ap);
    return result;
}

void* HlpDtWordPtr(uint32_t file, uint32_t element, uint32_t word) {
    return call<void*>(SLOT_HlpDtWordPtr, file, element, word);
}

// The answers come back through section and elements, which stay as the caller left them while
// there is no entry.
int32_t HlpDtReadFileTypeSize(uint32_t file, DT_T* section, uint32_t* elements) {
    return call<int32_t>(SLOT_HlpDtReadFileTypeSize, file, section, elements);
}

HSTREAM HlpFopen(const char* name, const char* mode) {
    return call<HSTREAM>(SLOT_HlpFopen, name, mode);
}

uint32_t HlpFread(void* buf, uint32_t size, uint32_t count, HSTREAM fp) {
    return call<uint32_t>(SLOT_HlpFread, buf, size, count, fp);
}

// The result is wider than a byte so that the negative end-of-file value stays distinct from the
// byte 255.
int32_t HlpFgetc(HSTREAM fp) {
    return call<int32_t>(SLOT_HlpFgetc, fp);
}

int32_t HlpFputc(int32_t c, HSTREAM fp) {
    return call<int32_t>(SLOT_HlpFputc, c, fp);
}

// The result counts items, not bytes: a full write of 11 items of 4 bytes gives 11, not 44.
uint32_t HlpFwrite(const void* buf, uint32_t size, uint32_t count, HSTREAM fp) {
    return call<uint32_t>(SLOT_HlpFwrite, buf, size, count, fp);
}

int32_t HlpFclose(HSTREAM fp) {
    return call<int32_t>(SLOT_HlpFclose, fp);
}

char* HlpFgets(char* buf, int32_t limit, HSTREAM fp) {
    return call<char*>(SLOT_HlpFgets, buf, limit, fp);
}

int32_t HlpFputs(const char* text, HSTREAM fp) {
    return call<int32_t>(SLOT_HlpFputs, text, fp);
}

int32_t HlpFtell(HSTREAM fp) {
    return call<int32_t>(SLOT_HlpFtell, fp);
}

// A negative offset crosses the entry as its 32-bit pattern.
int32_t HlpFseek(HSTREAM fp, int32_t offset, int32_t origin) {
    return call<int32_t>(SLOT_HlpFseek, fp, offset, origin);
}

int32_t HlpFprintf(HSTREAM fp, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int32_t result = call<int32_t>(SLOT_HlpFprintf, fp, fmt, &ap);
    va_end(ap);
    return result;
}

int32_t HlpSetMode(HSTREAM fp, int32_t mode) {
    return call<int32_t>(SLOT_HlpSetMode, fp, mode);
}

int32_t HlpFilelength(HSTREAM fp) {
    return call<int32_t>(SLOT_HlpFilelength, fp);
}

// No size travels with buf, so the caller has to provide room for the whole text and its
// terminator.
int32_t HlpSprintf(char* buf, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int32_t result = call<int32_t>(SLOT_HlpSprintf, buf, fmt, &ap);
    va_end(ap);
    return result;
}

int32_t HlpTimerInstall(void (*handler)(void), uint32_t period_ms) {
    return call<int32_t>(SLOT_HlpTimerInstall, handler, period_ms);
}

int32_t HlpTimerDeinstall(int32_t timer) {
    return call<int32_t>(SLOT_HlpTimerDeinstall, timer);
}

int32_t HlpIntHandlerInstall(uint32_t irq, void (*handler)(void)) {
    return call<int32_t>(SLOT_HlpIntHandlerInstall, irq, handler);
}

int32_t HlpIntHandlerDeinstall(uint32_t irq) {
    return call<int32_t>(SLOT_HlpIntHandlerDeinstall, irq);
}

// handler is an untyped pointer here, unlike in HlpIntHandlerInstall, so a caller passing a
// function has to cast it.
int32_t HlpVecSet(uint32_t vector, void* handler) {
    return call<int32_t>(SLOT_HlpVecSet, vector, handler);
}

void* HlpVecGet(uint32_t vector) {
    return call<void*>(SLOT_HlpVecGet, vector);
}

int32_t HlpVecRestore(uint32_t vector) {
    return call<int32_t>(SLOT_HlpVecRestore, vector);
}

void* HlpMapPhysical(uint32_t physical, uint32_t size) {
    return call<void*>(SLOT_HlpMapPhysical, physical, size);
}

int32_t HlpPtimerSet(uint32_t* timer, uint32_t ms) {
    return call<int32_t>(SLOT_HlpPtimerSet, timer, ms);
}

int32_t HlpPtimerPoll(uint32_t* timer) {
    return call<int32_t>(SLOT_HlpPtimerPoll, timer);
}

// Success is -1, so the 0 returned while there is no entry reads as a refused address.
int32_t HlpAddressParse(char** text, BINADDR* addr) {
    return call<int32_t>(SLOT_HlpAddressParse, text, addr);
}

int32_t HlpWordsPut(uint32_t file, uint32_t element, const WORD* data, uint32_t count) {
    return call<int32_t>(SLOT_HlpWordsPut, file, element, data, count);
}

int32_t HlpWordsGet(uint32_t file, uint32_t element, WORD* data, uint32_t count) {
    return call<int32_t>(SLOT_HlpWordsGet, file, element, data, count);
}

int32_t dprint(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int32_t result = call<int32_t>(SLOT_dprint, fmt, &ap);
    va_end(ap);
    return result;
}

// device comes before vendor. Both are uint32_t, so swapping them would still compile.
int32_t HlpPciBiosFindDevice(uint32_t device, uint32_t vendor, uint32_t index, uint32_t* busdevfn) {
    return call<int32_t>(SLOT_HlpPciBiosFindDevice, device, vendor, index, busdevfn);
}

int32_t HlpPciBiosFindClass(uint32_t classcode, uint32_t index, uint32_t* busdevfn) {
    return call<int32_t>(SLOT_HlpPciBiosFindClass, classcode, index, busdevfn);
}

// The three config reads differ only in the slot and in the width value points to. The slot is all
// that tells the host which width is meant, so the two must be changed together.
int32_t HlpPciBiosReadConfigByte(uint32_t busdevfn, uint32_t reg, UBYTE* value) {
    return call<int32_t>(SLOT_HlpPciBiosReadConfigByte, busdevfn, reg, value);
}

int32_t HlpPciBiosReadConfigWord(uint32_t busdevfn, uint32_t reg, WORD* value) {
    return call<int32_t>(SLOT_HlpPciBiosReadConfigWord, busdevfn, reg, value);
}

int32_t HlpPciBiosReadConfigDword(uint32_t busdevfn, uint32_t reg, ULONG* value) {
    return call<int32_t>(SLOT_HlpPciBiosReadConfigDword, busdevfn, reg, value);
}

// value is passed on as a full word and not narrowed here: 0x1FF reaches the host as 0x1FF.
int32_t HlpPciBiosWriteConfigByte(uint32_t busdevfn, uint32_t reg, uint32_t value) {
    return call<int32_t>(SLOT_HlpPciBiosWriteConfigByte, busdevfn, reg, value);
}

int32_t HlpPciBiosWriteConfigWord(uint32_t busdevfn, uint32_t reg, uint32_t value) {
    return call<int32_t>(SLOT_HlpPciBiosWriteConfigWord, busdevfn, reg, value);
}

// The last slot, 43, gives offset 172; the stub of a new service belongs after this one, as its
// list entry does.
int32_t HlpPciBiosWriteConfigDword(uint32_t busdevfn, uint32_t reg, uint32_t value) {
    return call<int32_t>(SLOT_HlpPciBiosWriteConfigDword, busdevfn, reg, value);
}

} // extern "C"
