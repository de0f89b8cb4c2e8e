// Standard output for export bytes (binary on Windows), and write failures
// told from a reader that has gone.
#include "shared/console.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace snaplog::cli {

std::FILE* export_stdout() {
#ifdef _WIN32
    static const bool binary = [] {
        std::fflush(stdout);
        return _setmode(_fileno(stdout), _O_BINARY) != -1;
    }();
    static_cast<void>(binary);
#endif
    return stdout;
}

CommandError write_error(std::FILE* stream, const std::string& name) {
    const int error = errno;
    bool reader_gone = error == EPIPE;
#ifdef _WIN32
    // msvcrt reports a pipe whose reader has closed it (ERROR_NO_DATA) as
    // EINVAL, which a write to a pipe gives for nothing else.
    if (error == EINVAL && stream != nullptr) {
        const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
        reader_gone = handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_PIPE;
    }
#else
    static_cast<void>(stream);
#endif
    if (reader_gone) {
        return CommandError(exit_failed, "");
    }
    return CommandError(exit_failed, "cannot write " + name + ": " + std::strerror(error));
}

} // namespace snaplog::cli
