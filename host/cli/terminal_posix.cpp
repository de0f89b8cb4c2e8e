// Whether a standard stream is a terminal, on POSIX systems (isatty).
#include "terminal.h"

#include <unistd.h>

namespace tlmhost::cli {

bool is_terminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

} // namespace tlmhost::cli
