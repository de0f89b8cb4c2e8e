// Free space on POSIX systems, with the contract of the Windows run-time's
// _getdiskfree (see platform.h).
#include "platform.h"

#include <limits>
#include <sys/statvfs.h>

// Drive 0 is the current directory's file system; there are no drive letters.
unsigned _getdiskfree(unsigned drive, _diskfree_t* ds) {
    if (drive != 0) {
        return 1;
    }
    struct statvfs vfs {};
    if (::statvfs(".", &vfs) != 0) {
        return 1;
    }
    constexpr auto max32 = std::numeric_limits<unsigned>::max();
    const auto clamp = [](unsigned long long v) { return v > max32 ? max32 : unsigned(v); };
    ds->total_clusters = clamp(vfs.f_blocks);
    ds->avail_clusters = clamp(vfs.f_bavail);
    ds->sectors_per_cluster = 1;
    ds->bytes_per_sector = clamp(vfs.f_frsize);
    return 0;
}
