// File names on Windows: UTF-8 text and the wide paths of the system's calls
// (MultiByteToWideChar and WideCharToMultiByte with CP_UTF8), and _wfopen.
#include "utf8_names/paths.h"

#include <windows.h>

namespace utf8_names {

std::wstring wide_of_utf8(std::string_view text) {
    // The conversion call rejects a length of zero, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // With no output buffer the call only returns the count of wide units needed; the explicit
    // length means no terminator is counted. Four UTF-8 bytes of one emoji give 2, a surrogate
    // pair.
    const int wide = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), wide);
    return out;
}

std::string utf8_of_wide(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = static_cast<int>(wide.size());
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::filesystem::path path_from_text(std::string_view name) {
    // Widening first keeps the path constructor from reading the bytes in the system's narrow code
    // page.
    return std::filesystem::path(wide_of_utf8(name));
}

std::string path_text(const std::filesystem::path& path) {
    return utf8_of_wide(path.native());
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    std::wstring wide_mode;
    // Each char is widened by value, which suits ASCII modes such as "rb"; mode must be non-null
    // and null-terminated.
    for (const char* m = mode; *m != '\0'; ++m) {
        wide_mode += static_cast<wchar_t>(*m);
    }
    return ::_wfopen(path.c_str(), wide_mode.c_str());
}

} // namespace utf8_names
