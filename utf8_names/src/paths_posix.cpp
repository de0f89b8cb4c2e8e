// File names on POSIX systems: bytes, as the system takes them.
#define _FILE_OFFSET_BITS 64

#include "utf8_names/paths.h"

namespace utf8_names {

std::filesystem::path path_from_text(std::string_view name) {
    return std::filesystem::path(std::string(name));
}

std::string path_text(const std::filesystem::path& path) {
    return path.string();
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

} // namespace utf8_names
