// The library loader on POSIX systems: dlopen with RTLD_NOW | RTLD_LOCAL;
// file names are bytes, the same for the module and the host.
#include "platform.h"
#include "tlmhost/module_text.h"

#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>

namespace tlmhost::platform {

// ELF has no name decoration: the stdcall entry and the table keep their
// names.
const char* const kMainExport = "_main";
const char* const kTableExport = "FUNCTION_TABLE";

// RTLD_NOW resolves every function reference during the load, so a missing one fails here and not
// at a later call; RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded
// afterwards.
void* open_library(const std::filesystem::path& path, std::string& error) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror clears its message when called, so it is called once and the result kept.
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "unknown loader error";
    }
    return library;
}

void* find_symbol(void* library, const char* name) {
    return dlsym(library, name);
}

void close_library(void* library) {
    dlclose(library);
}

namespace {

// Handed to find_segment through the void* argument; readable stays 0 when no segment holds the
// address.
struct Lookup {
    uintptr_t address;
    size_t readable;
};

int find_segment(dl_phdr_info* info, size_t, void* data) {
    auto* lookup = static_cast<Lookup*>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) {
            continue;
        }
        // p_vaddr is relative to the load base. A segment at 0x7000 with p_memsz 0x2000 ends
        // before 0x9000, so address 0x7ffc has 0x1004 bytes left.
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        const uintptr_t end = start + ph.p_memsz;
        if (lookup->address >= start && lookup->address < end) {
            lookup->readable = end - lookup->address;
            // A nonzero result ends dl_iterate_phdr's walk.
            return 1;
        }
    }
    return 0;
}

} // namespace

size_t readable_bytes(const void* p) {
    Lookup lookup{reinterpret_cast<uintptr_t>(p), 0};
    dl_iterate_phdr(&find_segment, &lookup);
    return lookup.readable;
}

std::filesystem::path native_path(const std::string& name) {
    std::string native(name);
    for (char& c : native) {
        if (c == '\\') {
            c = '/';
        }
    }
    return native;
}

unsigned long process_id() {
    return static_cast<unsigned long>(getpid());
}

bool process_alive(unsigned long pid) {
    // Signal 0 delivers nothing and only tests the target; EPERM means the process exists but may
    // not be signalled by this one.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace tlmhost::platform

namespace tlmhost {

std::optional<std::string> module_text(const std::string& text) {
    return text;
}

std::string text_of_module(const char* text) {
    return text;
}

std::string module_character_set() {
    return "the module's character set";
}

} // namespace tlmhost
