// The file look-up on Windows: the run-time's _findfirst64, its size given as
// the 32-bit count of the module's contract (see platform.h). Free space is
// the run-time's own _getdiskfree.
#include "platform.h"

#include <cstring>
#include <limits>
#include <type_traits>

static_assert(sizeof(_finddata_t::size) == 4 && std::is_unsigned_v<decltype(_finddata_t::size)>,
              "the found size is an unsigned 32-bit count");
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
    fd->attrib = found.attrib;
    fd->time_create = static_cast<decltype(fd->time_create)>(found.time_create);
    fd->time_access = static_cast<decltype(fd->time_access)>(found.time_access);
    fd->time_write = static_cast<decltype(fd->time_write)>(found.time_write);
    fd->size = found.size < 0 || static_cast<unsigned long long>(found.size) > max32
                   ? max32
                   : static_cast<decltype(fd->size)>(found.size);
    static_assert(sizeof fd->name == sizeof found.name);
    std::memcpy(fd->name, found.name, sizeof fd->name);
    return handle;
}
