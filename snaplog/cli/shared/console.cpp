// Standard output for export bytes: binary on Windows.
#include "shared/console.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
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

} // namespace snaplog::cli
