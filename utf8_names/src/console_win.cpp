// The Windows console's output code page: UTF-8 while the program runs.
#include "utf8_names/console.h"

#include <cstdio>
#include <cstdlib>
#include <windows.h>

namespace utf8_names {

namespace {
UINT console_code_page = 0; // the console's own, put back at exit

void restore_console_code_page() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::SetConsoleOutputCP(console_code_page);
}
} // namespace

void use_utf8_console() {
    console_code_page = ::GetConsoleOutputCP();
    if (console_code_page != 0 && console_code_page != CP_UTF8 &&
        ::SetConsoleOutputCP(CP_UTF8)) {
        std::atexit(restore_console_code_page);
    }
}

} // namespace utf8_names
