// File look-up on POSIX systems, with the contract of the Windows
// run-time's _findfirst (see platform.h).
#include "platform.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <sys/stat.h>

// Names are written as on Windows, where a backslash also separates
// directories; the host's file service reads them the same way.
intptr_t _findfirst(const char* name, _finddata_t* fd) {
    char path[PATH_MAX];
    const size_t length = std::strlen(name);
    if (length >= sizeof path) {
        return -1;
    }
    std::replace_copy(name, name + length + 1, path, '\\', '/');
    struct stat st {};
    if (::stat(path, &st) != 0) {
        return -1;
    }
    // A directory has size 0, as the Windows look-up reports it. The size is
    // a 32-bit count; a larger file reads as the largest count.
    const auto size = S_ISDIR(st.st_mode) ? 0ull : static_cast<unsigned long long>(st.st_size);
    fd->size = size > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                           : static_cast<uint32_t>(size);
    return 1;
}

int _findclose(intptr_t) {
    return 0;
}
