// Whether a standard stream is a terminal. One unit per platform implements
// this: terminal_posix.cpp (isatty) and terminal_win.cpp (_isatty).
#pragma once

#include <cstdio>

namespace tlmhost::cli {

bool is_terminal(std::FILE* stream);

} // namespace tlmhost::cli
