// The library loader on Windows: LoadLibrary and GetProcAddress; file names
// by wide paths, and module texts in the ANSI code page. This unit includes
// <windows.h> and therefore not the kit's header (its BOOL clashes).
#include "platform.h"
#include "tlmhost/module_text.h"

#include "utf8_names/paths.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstring>

namespace tlmhost::platform {

// The decorated names of the stdcall function _main (8 bytes of arguments)
// and of the variable FUNCTION_TABLE.
const char* const kMainExport = "__main@8";
const char* const kTableExport = "_FUNCTION_TABLE";

void* open_library(const std::filesystem::path& path, std::string& error) {
    HMODULE library = LoadLibraryW(path.c_str());
    if (library == nullptr) {
        const DWORD code = GetLastError();
        wchar_t text[256] = {};
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, code, 0, text, 256, nullptr);
        error = n != 0 ? utf8_names::utf8_of_wide(std::wstring_view(text, n))
                       : "error " + std::to_string(code);
        while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) {
            error.pop_back();
        }
    }
    return reinterpret_cast<void*>(library);
}

void* find_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void close_library(void* library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

size_t readable_bytes(const void* p) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(p, &info, sizeof info) == 0 || info.State != MEM_COMMIT) {
        return 0;
    }
    const auto end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    return end - reinterpret_cast<uintptr_t>(p);
}

std::filesystem::path native_path(const std::string& name) {
    return utf8_names::path_from_text(name);
}

unsigned long process_id() {
    return GetCurrentProcessId();
}

bool process_alive(unsigned long pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD code = 0;
    const bool alive = GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
}

} // namespace tlmhost::platform

namespace tlmhost {

std::optional<std::string> module_text(const std::string& text) {
    if (GetACP() == CP_UTF8) {
        return text; // the system's narrow calls take UTF-8 themselves
    }
    const std::wstring wide = utf8_names::wide_of_utf8(text);
    if (wide.empty()) {
        return std::string();
    }
    const int size = static_cast<int>(wide.size());
    // No best fit: a character the code page lacks is not turned into a
    // look-alike (which would name another file).
    BOOL lost = FALSE;
    const int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size,
                                          nullptr, 0, nullptr, &lost);
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, out.data(), bytes,
                        nullptr, &lost);
    if (lost || bytes == 0) {
        return std::nullopt;
    }
    return out;
}

std::string text_of_module(const char* text) {
    const int size = static_cast<int>(std::strlen(text));
    if (size == 0) {
        return {};
    }
    const int wide = MultiByteToWideChar(CP_ACP, 0, text, size, nullptr, 0);
    std::wstring out(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, size, out.data(), wide);
    return utf8_names::utf8_of_wide(out);
}

std::string module_character_set() {
    return "the ANSI code page (" + std::to_string(GetACP()) + ")";
}

} // namespace tlmhost
