// The platform's library loader and what the loader needs around it. One
// unit per platform implements this: platform_posix.cpp (dlopen) and
// platform_win.cpp (LoadLibrary). Neither this header nor its users include
// the platform's own headers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tlmhost::platform {

// The export names of a module's entry and instruction table.
extern const char* const kMainExport;
extern const char* const kTableExport;

// Loads a library; null with `error` set to the loader's reason (UTF-8).
void* open_library(const std::filesystem::path& path, std::string& error);
// An export of a loaded library, or null.
void* find_symbol(void* library, const char* name);
void close_library(void* library);

// Bytes readable from p to the end of the loaded image's region that holds
// it; 0 when p lies in none.
size_t readable_bytes(const void* p);

// A file name written in the host's conventions (backslashes separate
// directories), as UTF-8 text, as a path of this system: on Windows the wide
// path of the text; elsewhere its bytes with every backslash made a slash.
// Never fails.
std::filesystem::path native_path(const std::string& name);

// The id of this process (for unique file names), and whether a process of
// that id is running.
unsigned long process_id();
bool process_alive(unsigned long pid);

} // namespace tlmhost::platform
