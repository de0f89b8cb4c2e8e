// The data-table section numbering and the record that the host's address
// parser fills, shared with the host byte for byte. Neither holds a pointer,
// so this header also serves tools of any width that read the host's
// address notation (the log reader); the rest of the kit is 32-bit only.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Data-table sections.
enum DT_T : int32_t {
    SFT_OUTPUT = 0,
    SFT_INPUT = 1,
    SFT_STATUS = 2,
    SFT_BIT = 3,
    SFT_TIMER = 4,
    SFT_COUNTER = 5,
    SFT_CONTROL = 6,
    SFT_INTEGER = 7,
    SFT_FLOAT = 8,
    SFT_ASCII = 9,
    SFT_BCD = 10,
    SFT_STRING = 11,
    SFT_BLOCKXFER = 12,
    SFT_PID = 13,
    SFT_MESSAGE = 14,
    SFT_SFC_STATUS = 15,
};

#pragma pack(push, 1)

// The record the host's address parser fills.
typedef struct binaddr {
    int32_t reserved;
    DT_T section;
    int32_t file;
    int32_t element;
    int32_t word;
    int32_t bit;
} BINADDR;

#pragma pack(pop)

} // extern "C"

static_assert(sizeof(DT_T) == 4);
static_assert(sizeof(BINADDR) == 24);
static_assert(offsetof(BINADDR, section) == 4);
static_assert(offsetof(BINADDR, file) == 8);
static_assert(offsetof(BINADDR, element) == 12);
static_assert(offsetof(BINADDR, word) == 16);
static_assert(offsetof(BINADDR, bit) == 20);
