// The platform's library loader and what the loader needs around it. One
// unit per platform implements this: platform_posix.cpp (dlopen) and
// platform_win.cpp (LoadLibrary). Neither this header nor its users include
// the platform's own headers.
#pragma once

#include <cstddef>
#include <string>

namespace tlmhost::platform {

// The export names of a module's entry and instruction table.
extern const char* const kMainExport;
extern const char* const kTableExport;

// Loads a library; null with `error` set to the loader's reason.
void* open_library(const std::string& path, std::string& error);
// An export of a loaded library, or null.
void* find_symbol(void* library, const char* name);
void close_library(void* library);

// Bytes readable from p to the end of the loaded image's region that holds
// it; 0 when p lies in none.
size_t readable_bytes(const void* p);

// A file name as the module gives it (a host of Windows conventions:
// backslashes separate directories) in the platform's form.
std::string native_file_name(const char* name);

// The id of this process (for unique file names), and whether a process of
// that id is running.
unsigned long process_id();
bool process_alive(unsigned long pid);

} // namespace tlmhost::platform
