// The file look-up on Windows: the run-time's _findfirst64, its size given as
// the 32-bit count of the module's contract (see platform.h). Free space is
// the run-time's own _getdiskfree.
#include "platform.h"

#include <limits>

static_assert(sizeof(_diskfree_t::avail_clusters) == 4 &&
                  sizeof(_diskfree_t::sectors_per_cluster) == 4 &&
                  sizeof(_diskfree_t::bytes_per_sector) == 4,
              "the free-space figures are 32-bit counts");

intptr_t snaprec_findfirst(const char* name, _finddata_t* fd) {
    __finddata64_t found;
    const intptr_t handle = _findfirst64(name, &found);
    if (handle == -1) {
        return -1; // fd untouched
    }
    constexpr auto max32 = std::numeric_limits<uint32_t>::max();
    fd->size = found.size < 0 || static_cast<unsigned long long>(found.size) > max32
                   ? max32
                   : static_cast<uint32_t>(found.size);
    return handle;
}
