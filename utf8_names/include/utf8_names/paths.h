// File names as text. Inside tlmhost and snaplog every name is UTF-8 text, as
// the command line gives it (on Windows the wide command line, made UTF-8 at
// entry: arguments.h); these turn such text into a path and back, and open
// files by path, so that a name with any character reaches the system whole
// (the wide calls on Windows).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace utf8_names {

// The path that the UTF-8 text `name` names (on POSIX systems, its bytes as
// they are). Never fails: text that is not UTF-8 becomes replacement characters
// on Windows.
std::filesystem::path path_from_text(std::string_view name);

// The path as UTF-8 text, for messages, pages and file names made from it (on
// POSIX systems, its bytes as they are). Never fails.
std::string path_text(const std::filesystem::path& path);

// fopen(path, mode), through the wide call on Windows. Returns nullptr with
// errno set when the file cannot be opened.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

#ifdef _WIN32
// UTF-16 text of the system's wide calls as UTF-8, and back. Never fail:
// what does not convert becomes replacement characters.
std::string utf8_of_wide(std::wstring_view wide);
std::wstring wide_of_utf8(std::string_view text);
#endif

} // namespace utf8_names
