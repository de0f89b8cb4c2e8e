// The kit's stubs call through __vp_dispatch, which a module defines in its
// unit main. These tests call the stubs themselves, so they define it here.
#include "tlmusr.h"

extern "C" {
TLMENTRY __vp_dispatch = nullptr;
}
