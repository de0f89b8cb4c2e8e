// snaplog service install's name check and its quoting of the service's
// command line, on arbitrary bytes: the input is arguments split at NUL.
// Split again as the C run-time splits a command line, the joined line
// must give back exactly the arguments; a name that the check takes must
// need no quoting at all (no blank, quote, backslash, % or other sign).
#include "fuzz_support.h"

#include "service/service_args.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = input.find('\0', start);
        args.push_back(input.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    const std::string line = snaplog::cli::join_command_line(args);
    if (snaplog::cli::split_command_line(line) != args) {
        __builtin_trap();
    }
    if (!snaplog::cli::bad_service_name(args[0])) {
        for (char c : args[0]) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
            if (!plain) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
