// A tiny module for the host stand-in's loader tests, built in several
// variants (see CMakeLists.txt). The full variant exports `_main` and
// FUNCTION_TABLE like a real module and has two instructions:
//   PROBE (State:, Argc:, Count:)  stores the rung state, argc and the number
//                                  of PROBE calls of this load; returns the
//                                  rung state
//   COPY (From:, To:)              stores the value of From:'s cell in To:;
//                                  returns From:'s isfloat
// Its entry prints what it was sent and returns N for a command line
// "FAIL=N", 0 otherwise.
#include "tlmusr.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#define PROBE_EXPORT // the variant's .def names the decorated exports
#else
#define PROBE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
TLMENTRY __vp_dispatch = nullptr;
}

// Not every variant uses everything below.
namespace {

[[maybe_unused]] int32_t g_requests = 0;
int32_t g_probes = 0;

[[maybe_unused]] BOOL probe(int32_t rungState, int32_t argc, TLIPARAM* params) {
    ++g_probes;
    *params[0].ptr.wptr = static_cast<SSHORT>(rungState);
    *params[1].ptr.wptr = static_cast<SSHORT>(argc);
    *params[2].ptr.wptr = static_cast<SSHORT>(g_probes);
    return rungState != 0 ? TRUE : FALSE;
}

[[maybe_unused]] BOOL copy(int32_t, int32_t, TLIPARAM* params) {
    *params[1].ptr.wptr = params[0].val.wd;
    return params[0].isfloat;
}

} // namespace

#if !defined(PROBE_NO_MAIN)
extern "C" PROBE_EXPORT ERRCODE TLM_STDCALL _main(TLMREQ* reqp, const char* datap) {
    if (reqp->req_cmd == TLM_REQ_INSTALL) {
        __vp_dispatch = reqp->req_dispatch;
    }
    ++g_requests;
    bool reserved_zero = true;
    for (UBYTE b : reqp->req_reserved) {
        reserved_zero = reserved_zero && b == 0;
    }
    HlpPrintf("\nPROBE: cmd=%u path=%s cmdline=%s dispatch=%s reserved=%s requests=%ld",
              reqp->req_cmd, reqp->req_path != nullptr ? reqp->req_path : "(null)",
              datap != nullptr ? datap : "(null)", reqp->req_dispatch != nullptr ? "set" : "null",
              reserved_zero ? "zero" : "set", static_cast<long>(g_requests));
    if (datap != nullptr && std::strncmp(datap, "FAIL=", 5) == 0) {
        return static_cast<ERRCODE>(std::strtoul(datap + 5, nullptr, 10));
    }
    return 0;
}
#endif

#define PROBE_ROW                                                                                  \
    FUNCDEF {                                                                                      \
        "PROBE", "REPORT THE CALL", probe, 0, 0, 3,                                                \
            {{"State:", 6, 1}, {"Argc:", 6, 1}, {"Count:", 6, 1}},                                 \
    }

#if defined(PROBE_NO_TABLE)
// no table at all
#elif defined(PROBE_UNTERMINATED)
// Rows without an end, longer than any host walks.
extern "C" PROBE_EXPORT const FUNCDEF FUNCTION_TABLE[80] = {
    PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW,
    PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW,
    PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW,
    PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW,
    PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW,
    PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW,
    PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW,
    PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW,
    PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW,
    PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW, PROBE_ROW,
};
#elif defined(PROBE_NO_HANDLER)
extern "C" PROBE_EXPORT const FUNCDEF FUNCTION_TABLE[3] = {
    PROBE_ROW,
    {"NOHANDLER", "A ROW WITHOUT A HANDLER", nullptr, 0, 0, 0, {}},
    {},
};
#else
extern "C" PROBE_EXPORT const FUNCDEF FUNCTION_TABLE[3] = {
    PROBE_ROW,
    {"COPY", "COPY A WORD", copy, 1, 2, 2, {{"From:", 6, 1}, {"To:", 6, 1}}},
    {},
};
#endif
