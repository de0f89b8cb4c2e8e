// The platform run-time's file look-up and free-space query.
//
// On Windows these are the C run-time's own _findfirst/_findclose (io.h) and
// _getdiskfree (dos.h). Elsewhere the platform layer (platform_posix.cpp)
// gives the same names with the same contract:
//   _findfirst(name, fd): finds the entry `name`; on success fills fd->size
//     (bytes, a 32-bit count) and returns a handle for _findclose; when there
//     is none returns -1 and leaves fd untouched.
//   _getdiskfree(drive, ds): fills *ds with the free clusters, sectors per
//     cluster and bytes per sector of a drive (0 = the current directory's);
//     returns 0 on success.
#pragma once

#if defined(_WIN32)
#include <dos.h>
#include <io.h>
#else
#include <cstdint>

struct _finddata_t {
    unsigned attrib;
    uint32_t size;
    char name[260];
};
intptr_t _findfirst(const char* name, _finddata_t* fd);
int _findclose(intptr_t handle);

struct _diskfree_t {
    unsigned total_clusters;
    unsigned avail_clusters;
    unsigned sectors_per_cluster;
    unsigned bytes_per_sector;
};
unsigned _getdiskfree(unsigned drive, _diskfree_t* ds);
#endif
