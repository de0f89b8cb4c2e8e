// The program's arguments as UTF-8 text. Windows hands a program built with
// -municode its arguments as UTF-16 (to wmain); they are made UTF-8 here once,
// so that the rest of the program takes every name as UTF-8 text (paths.h).
#pragma once

#ifdef _WIN32

#include <string>
#include <vector>

namespace utf8_names {

class Utf8Arguments {
public:
    // Each of the `argc` wide arguments made UTF-8. Never fails.
    Utf8Arguments(int argc, wchar_t** wargv);
    Utf8Arguments(const Utf8Arguments&) = delete;
    Utf8Arguments& operator=(const Utf8Arguments&) = delete;

    int argc() const { return static_cast<int>(texts_.size()); }
    // The arguments as a C argv, null-terminated; valid while this lives.
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

} // namespace utf8_names

#endif
