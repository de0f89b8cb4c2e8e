// A whole file read into memory, through the wide call on Windows.
#include "file_text.h"

#include "utf8_names/paths.h"

#include <cstdio>

namespace tlmhost {

FileRead read_file_text(const std::string& name, const char* mode, std::string& text) {
    std::FILE* fp = utf8_names::open_file(utf8_names::path_from_text(name), mode);
    if (fp == nullptr) {
        return FileRead::CannotOpen;
    }
    text.clear();
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) {
        text.append(buf, n);
    }
    const bool failed = std::ferror(fp) != 0;
    std::fclose(fp);
    return failed ? FileRead::CannotRead : FileRead::Done;
}

} // namespace tlmhost
