// Whether a standard stream is a terminal, on Windows (_isatty).
#include "terminal.h"

#include <io.h>

namespace tlmhost::cli {

bool is_terminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

} // namespace tlmhost::cli
