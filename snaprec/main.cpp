// The module's exported entry and the host's service entry it records.
#include "snaprec.h"

extern "C" {
TLMENTRY __vp_dispatch = nullptr;
}

extern "C" TLM_EXPORT ERRCODE TLM_STDCALL _main(TLMREQ* reqp, const char* datap) {
    // The install prints through the host from its first step, so the service
    // entry is taken before anything else.
    if (reqp != nullptr && reqp->req_cmd == TLM_REQ_INSTALL) {
        __vp_dispatch = reqp->req_dispatch;
    }
    return dispatch(reqp, datap);
}
