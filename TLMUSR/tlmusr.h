// TLMUSR: the host-services kit of a TLM (an extension module of the PLC
// run-time host).
//
// The host and a module share the records declared here byte for byte, so
// every size and offset is pinned below. The kit is 32-bit only: pointers
// inside the shared records are 4 bytes wide.
//
// Every host service is reached through one entry of the host, whose address
// the install request hands to the module (TLMREQ::req_dispatch). The stub of
// slot k calls entry(4 * k, args...) with the caller's arguments in the
// caller's order. The order of the slots is an ABI: it only grows at the end.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "tlmaddr.h" // DT_T, BINADDR

static_assert(sizeof(void*) == 4, "the TLM kit is for 32-bit builds only");

#if defined(_WIN32)
#define TLM_STDCALL __stdcall
#else
#define TLM_STDCALL __attribute__((stdcall))
#endif

extern "C" {

typedef uint32_t ERRCODE; // 0 is success
typedef uint32_t BOOL;    // TRUE 1, FALSE 0
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef int16_t SSHORT;
typedef uint32_t ULONG;
typedef uint8_t UBYTE;

#ifndef TRUE
#define TRUE 1u
#endif
#ifndef FALSE
#define FALSE 0u
#endif

// The host's stream handle. Opaque to the module: it only stores it, tests it
// for null and hands it back to the file services.
typedef struct tlm_stream* HSTREAM;

// The host's one service entry. slot_offset is 4 times the slot number.
typedef uintptr_t (*TLMENTRY)(uint32_t slot_offset, ...);

// Request codes of the module entry.
enum : uint32_t {
    TLM_REQ_INSTALL = 1,
    TLM_REQ_DEINSTALL = 2,
};

#pragma pack(push, 1)

// The request packet handed to the module entry; the host owns it.
typedef struct tlmreq {
    uint32_t req_cmd;       // 1 install, 2 deinstall
    TLMENTRY req_dispatch;  // the host's service entry (read on install)
    UBYTE req_reserved[24]; // the host's
    const char* req_path;   // the module file's path, or null
} TLMREQ;

// Data-table records a parameter cell can point to.
typedef struct TIMER_ {
    WORD ctl;
    SSHORT pre;
    SSHORT acc;
} TIMER;
typedef struct COUNTER_ {
    WORD ctl;
    SSHORT pre;
    SSHORT acc;
} COUNTER;
typedef struct CONTROL_ {
    WORD ctl;
    SSHORT len;
    SSHORT pos;
} CONTROL;

// One parameter cell of an instruction call.
typedef struct tliparam {
    union {
        SSHORT wd;
        float fl;
        ULONG hls;
    } val;
    union {
        SSHORT* wptr;
        float* fptr;
        TIMER* ptmr;
        COUNTER* pcnt;
        CONTROL* pctl;
        ULONG hms;
    } ptr;
    BOOL isfloat;
} TLIPARAM;

// An instruction handler: rung state (nonzero = true), cell count, cells.
typedef BOOL (*TLIPTR)(int32_t rungState, int32_t argc, TLIPARAM* params);

// One parameter definition of an instruction.
typedef struct parm {
    char prm_name[9];
    WORD prm_argtype;
    WORD prm_len;
} PARMDEF;

enum : uint32_t { TLM_MAX_PARMS = 9 };

// One row of a module's instruction table; an all-zero row ends the table.
typedef struct funcdef {
    char fnc_name[16];
    char fnc_desc[32];
    TLIPTR fnc_ptr;
    UBYTE fnc_numoptionalargs;
    UBYTE fnc_type;
    UBYTE fnc_numargs;
    PARMDEF p[TLM_MAX_PARMS];
} FUNCDEF;

#pragma pack(pop)

// The module entry the host calls: request packet, command-line text.
typedef ERRCODE(TLM_STDCALL* TLMMAIN)(TLMREQ* reqp, const char* datap);

// ---- Service slots -------------------------------------------------------
// The services in slot order: the one list that the slot numbers below, the
// host's names of the slots and its service table are all made from (apply
// it to a macro X(name)). The order is the ABI: a new service goes at the
// end, never between two others.
#define TLM_SLOT_LIST(X)                                                                           \
    X(HlpInputsPut)                                                                                \
    X(HlpOutputsGet)                                                                               \
    X(HlpMemAlloc)                                                                                 \
    X(HlpMemReAlloc)                                                                               \
    X(HlpMemFree)                                                                                  \
    X(HlpPrintf)                                                                                   \
    X(HlpDtWordPtr)                                                                                \
    X(HlpDtReadFileTypeSize)                                                                       \
    X(HlpFopen)                                                                                    \
    X(HlpFread)                                                                                    \
    X(HlpFgetc)                                                                                    \
    X(HlpFputc)                                                                                    \
    X(HlpFwrite)                                                                                   \
    X(HlpFclose)                                                                                   \
    X(HlpFgets)                                                                                    \
    X(HlpFputs)                                                                                    \
    X(HlpFtell)                                                                                    \
    X(HlpFseek)                                                                                    \
    X(HlpFprintf)                                                                                  \
    X(HlpSetMode)                                                                                  \
    X(HlpFilelength)                                                                               \
    X(HlpSprintf)                                                                                  \
    X(HlpTimerInstall)                                                                             \
    X(HlpTimerDeinstall)                                                                           \
    X(HlpIntHandlerInstall)                                                                        \
    X(HlpIntHandlerDeinstall)                                                                      \
    X(HlpVecSet)                                                                                   \
    X(HlpVecGet)                                                                                   \
    X(HlpVecRestore)                                                                               \
    X(HlpMapPhysical)                                                                              \
    X(HlpPtimerSet)                                                                                \
    X(HlpPtimerPoll)                                                                               \
    X(HlpAddressParse)                                                                             \
    X(HlpWordsPut)                                                                                 \
    X(HlpWordsGet)                                                                                 \
    X(dprint)                                                                                      \
    X(HlpPciBiosFindDevice)                                                                        \
    X(HlpPciBiosFindClass)                                                                         \
    X(HlpPciBiosReadConfigByte)                                                                    \
    X(HlpPciBiosReadConfigWord)                                                                    \
    X(HlpPciBiosReadConfigDword)                                                                   \
    X(HlpPciBiosWriteConfigByte)                                                                   \
    X(HlpPciBiosWriteConfigWord)                                                                   \
    X(HlpPciBiosWriteConfigDword)

// SLOT_<name> is the slot of service <name>.
enum TLM_SLOT : uint32_t {
#define TLM_SLOT_ENUMERATOR(name) SLOT_##name,
    TLM_SLOT_LIST(TLM_SLOT_ENUMERATOR)
#undef TLM_SLOT_ENUMERATOR
        TLM_SLOT_COUNT
};

// The service entry the module was given; defined by the module (unit main).
// While it is null every stub returns 0 without calling anything.
extern TLMENTRY __vp_dispatch;

// ---- Services (slot order) -----------------------------------------------
// Process image: copy count words into the input image from data / out of the
// output image into data, starting at word. Result: 0 on success.
int32_t HlpInputsPut(uint32_t word, const WORD* data, uint32_t count);
int32_t HlpOutputsGet(uint32_t word, WORD* data, uint32_t count);
// Memory: a block of size bytes, or null; the resized block with its contents
// kept, or null (the old block is then still held); result not meaningful.
void* HlpMemAlloc(uint32_t size);
void* HlpMemReAlloc(void* block, uint32_t size);
int32_t HlpMemFree(void* block);
// Console: prints the formatted text on the host's console.
int32_t HlpPrintf(const char* fmt, ...);
// Data table: the storage of word `word` of element `element` of data-table
// file `file` (a 4-byte float in a float file), or null when there is none.
void* HlpDtWordPtr(uint32_t file, uint32_t element, uint32_t word);
// Section and element count of a data-table file; 0 on success.
int32_t HlpDtReadFileTypeSize(uint32_t file, DT_T* section, uint32_t* elements);
// File streams, with the standard stream I/O conventions.
HSTREAM HlpFopen(const char* name, const char* mode);
uint32_t HlpFread(void* buf, uint32_t size, uint32_t count, HSTREAM fp);
int32_t HlpFgetc(HSTREAM fp);
int32_t HlpFputc(int32_t c, HSTREAM fp);
uint32_t HlpFwrite(const void* buf, uint32_t size, uint32_t count, HSTREAM fp);
int32_t HlpFclose(HSTREAM fp);
char* HlpFgets(char* buf, int32_t limit, HSTREAM fp);
int32_t HlpFputs(const char* text, HSTREAM fp);
int32_t HlpFtell(HSTREAM fp);
int32_t HlpFseek(HSTREAM fp, int32_t offset, int32_t origin);
int32_t HlpFprintf(HSTREAM fp, const char* fmt, ...);
int32_t HlpSetMode(HSTREAM fp, int32_t mode);
int32_t HlpFilelength(HSTREAM fp);
int32_t HlpSprintf(char* buf, const char* fmt, ...);
// Timers, interrupts and vectors of the host's real-time kernel.
int32_t HlpTimerInstall(void (*handler)(void), uint32_t period_ms);
int32_t HlpTimerDeinstall(int32_t timer);
int32_t HlpIntHandlerInstall(uint32_t irq, void (*handler)(void));
int32_t HlpIntHandlerDeinstall(uint32_t irq);
int32_t HlpVecSet(uint32_t vector, void* handler);
void* HlpVecGet(uint32_t vector);
int32_t HlpVecRestore(uint32_t vector);
void* HlpMapPhysical(uint32_t physical, uint32_t size);
int32_t HlpPtimerSet(uint32_t* timer, uint32_t ms);
int32_t HlpPtimerPoll(uint32_t* timer);
// Address parsing: -1 when *text is a valid address and *addr is filled.
int32_t HlpAddressParse(char** text, BINADDR* addr);
// Block access to data-table words; 0 on success.
int32_t HlpWordsPut(uint32_t file, uint32_t element, const WORD* data, uint32_t count);
int32_t HlpWordsGet(uint32_t file, uint32_t element, WORD* data, uint32_t count);
// Debug output.
int32_t dprint(const char* fmt, ...);
// PCI BIOS access; 0 on success.
int32_t HlpPciBiosFindDevice(uint32_t device, uint32_t vendor, uint32_t index, uint32_t* busdevfn);
int32_t HlpPciBiosFindClass(uint32_t classcode, uint32_t index, uint32_t* busdevfn);
int32_t HlpPciBiosReadConfigByte(uint32_t busdevfn, uint32_t reg, UBYTE* value);
int32_t HlpPciBiosReadConfigWord(uint32_t busdevfn, uint32_t reg, WORD* value);
int32_t HlpPciBiosReadConfigDword(uint32_t busdevfn, uint32_t reg, ULONG* value);
int32_t HlpPciBiosWriteConfigByte(uint32_t busdevfn, uint32_t reg, uint32_t value);
int32_t HlpPciBiosWriteConfigWord(uint32_t busdevfn, uint32_t reg, uint32_t value);
int32_t HlpPciBiosWriteConfigDword(uint32_t busdevfn, uint32_t reg, uint32_t value);

} // extern "C"

// ---- Slot numbers shared with the host -----------------------------------
// The host numbers its vector the same way: the count and the slots the
// module calls are pinned, so that a service slipped into the middle of the
// list stops the build instead of shifting the calls.
static_assert(TLM_SLOT_COUNT == 44);
static_assert(SLOT_HlpMemAlloc == 2 && SLOT_HlpMemReAlloc == 3 && SLOT_HlpMemFree == 4);
static_assert(SLOT_HlpPrintf == 5 && SLOT_HlpDtWordPtr == 6);
static_assert(SLOT_HlpFopen == 8 && SLOT_HlpFread == 9 && SLOT_HlpFwrite == 12);
static_assert(SLOT_HlpFclose == 13 && SLOT_HlpFgets == 14 && SLOT_HlpFseek == 17);
static_assert(SLOT_HlpAddressParse == 32 && SLOT_HlpPciBiosWriteConfigDword == 43);

// ---- Layouts shared with the host ----------------------------------------
static_assert(sizeof(TLMREQ) == 36);
static_assert(offsetof(TLMREQ, req_cmd) == 0);
static_assert(offsetof(TLMREQ, req_dispatch) == 4);
static_assert(offsetof(TLMREQ, req_path) == 32);
static_assert(sizeof(TIMER) == 6 && sizeof(COUNTER) == 6 && sizeof(CONTROL) == 6);
static_assert(offsetof(TIMER, pre) == 2 && offsetof(TIMER, acc) == 4);
static_assert(offsetof(CONTROL, len) == 2 && offsetof(CONTROL, pos) == 4);
static_assert(sizeof(TLIPARAM) == 12);
static_assert(offsetof(TLIPARAM, val) == 0);
static_assert(offsetof(TLIPARAM, ptr) == 4);
static_assert(offsetof(TLIPARAM, isfloat) == 8);
static_assert(sizeof(PARMDEF) == 13);
static_assert(offsetof(PARMDEF, prm_argtype) == 9);
static_assert(offsetof(PARMDEF, prm_len) == 11);
static_assert(sizeof(FUNCDEF) == 172);
static_assert(offsetof(FUNCDEF, fnc_desc) == 16);
static_assert(offsetof(FUNCDEF, fnc_ptr) == 48);
static_assert(offsetof(FUNCDEF, fnc_numoptionalargs) == 52);
static_assert(offsetof(FUNCDEF, fnc_type) == 53);
static_assert(offsetof(FUNCDEF, fnc_numargs) == 54);
static_assert(offsetof(FUNCDEF, p) == 55);
