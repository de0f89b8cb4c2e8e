// Free-space seam for the test build of the module (snaprec_seam.tlm): the
// platform's _getdiskfree replaced at link time by one that reports what the
// test put in the environment variable SNAPREC_TEST_DISKFREE as
// "<free clusters>,<sectors per cluster>,<bytes per sector>".
// Unset, it reports a roomy drive.
//
// On Windows the module calls the run-time's _getdiskfree through its import
// slot (the run-time's header declares it dllimport), so there the seam fills
// that slot instead of defining the function.
#include "platform.h"

#include <cstdio>
#include <cstdlib>

namespace {

unsigned seam_getdiskfree(unsigned drive, _diskfree_t* ds) {
    if (drive != 0) {
        return 1;
    }
    unsigned clusters = 1u << 18; // 1 GiB
    unsigned sectors = 8;
    unsigned bytes = 512;
    if (const char* figures = std::getenv("SNAPREC_TEST_DISKFREE")) {
        if (std::sscanf(figures, "%u,%u,%u", &clusters, &sectors, &bytes) != 3) {
            return 1;
        }
    }
    ds->total_clusters = clusters;
    ds->avail_clusters = clusters;
    ds->sectors_per_cluster = sectors;
    ds->bytes_per_sector = bytes;
    return 0;
}

} // namespace

#if defined(_WIN32)
extern "C" {
unsigned (*seam_getdiskfree_slot)(unsigned,
                                  _diskfree_t*) __asm__("__imp___getdiskfree") = seam_getdiskfree;
}
#else
unsigned _getdiskfree(unsigned drive, _diskfree_t* ds) {
    return seam_getdiskfree(drive, ds);
}
#endif
