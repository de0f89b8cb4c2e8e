// The library loader on Windows: LoadLibrary and GetProcAddress. This unit
// includes <windows.h> and therefore not the kit's header (its BOOL clashes).
#include "platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

namespace tlmhost::platform {

// The decorated names of the stdcall function _main (8 bytes of arguments)
// and of the variable FUNCTION_TABLE.
const char* const kMainExport = "__main@8";
const char* const kTableExport = "_FUNCTION_TABLE";

void* open_library(const std::string& path, std::string& error) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr) {
        const DWORD code = GetLastError();
        char text[256] = {};
        const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, code, 0, text, sizeof text, nullptr);
        error = n != 0 ? std::string(text, n) : "error " + std::to_string(code);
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

std::string native_file_name(const char* name) {
    return name;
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
