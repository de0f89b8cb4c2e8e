// The platform run-time's file look-up, free-space query and time of day.
//
// The look-up fills the module's own find record, the same on every system:
// the one field the module reads, the size. On Windows it runs over the
// run-time's _findfirst64 (platform_win.cpp), whose record gives the whole
// 64-bit size (the run-time's own _findfirst gives only the low 32 bits of
// the size of a file of 4 GiB or more, so such a log would look small), and
// _findclose and _getdiskfree are the run-time's own (io.h, dos.h).
// Elsewhere the platform layer (platform_find_posix.cpp,
// platform_diskfree_posix.cpp) gives the same names with the same contract:
//   _findfirst(name, fd): finds the entry `name`; on success fills fd->size
//     (bytes, a 32-bit count; a larger file gives the largest count, a
//     directory 0) and returns a handle for _findclose; when there is none
//     returns -1 and leaves fd untouched.
//   _getdiskfree(drive, ds): fills *ds with the free clusters, sectors per
//     cluster and bytes per sector of a drive (0 = the current directory's);
//     returns 0 on success.
// The time of day is the module's own timeofday() (platform_time.cpp), over
// the run-time's 64-bit clock on both systems.
#pragma once

#include <cstdint>

// Seconds since 1970-01-01 00:00:00 UTC, as an unsigned 32-bit count (its
// low 32 bits: good until 2106). Fails as the run-time's clock does (-1 gives
// 0xFFFFFFFF).
uint32_t timeofday();

#if defined(_WIN32)
#include <dos.h>
#include <io.h>

// The run-time's names for its own record and look-up give way to the
// module's.
#undef _finddata_t
#undef _findfirst
#define _findfirst snaprec_findfirst
#endif

// The find record: the size of the entry found.
struct _finddata_t {
    uint32_t size;
};
intptr_t _findfirst(const char* name, _finddata_t* fd);

#if !defined(_WIN32)
int _findclose(intptr_t handle);

struct _diskfree_t {
    unsigned total_clusters;
    unsigned avail_clusters;
    unsigned sectors_per_cluster;
    unsigned bytes_per_sector;
};
unsigned _getdiskfree(unsigned drive, _diskfree_t* ds);
#endif
