// Temporary and current directories, and whole-file reads and writes.
#include "files.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace support {

// Gives tests scratch directories and whole-file reads and writes. TempDir and CurrentDir act in
// their constructors and undo it in their destructors, where errors go to an ignored error_code
// because throwing there would end the program. Both writers go through put, which throws on
// failure, while the readers hand back whatever bytes they got.
unsigned long process_id() {
#if defined(_WIN32)
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

TempDir::TempDir(std::string_view label, const fs::path& parent) {
    static std::atomic<unsigned> serial{0};
    const fs::path base = parent.empty() ? fs::temp_directory_path() : parent;
    // The process id keeps parallel test programs apart, the clock and the
    // serial the directories of one program (a name left by a crashed run is
    // passed over).
    const auto clock = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (;;) {
        path_ = base / (std::string(label) + "-" + std::to_string(process_id()) + "-" +
                        std::to_string(clock % 1000000007ull) + "-" + std::to_string(serial++));
        // create_directories returns false when the directory already exists, so the loop goes on
        // with the next serial. A real failure, such as a parent that can't be written to, throws
        // and ends the loop.
        if (fs::create_directories(path_)) {
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// The old directory is read before the change, so if entering `dir` throws, nothing has moved and
// nothing needs restoring. The current directory belongs to the whole process, so other threads
// see the change too.
CurrentDir::CurrentDir(const fs::path& dir) : old_(fs::current_path()) {
    fs::current_path(dir);
}

CurrentDir::~CurrentDir() {
    std::error_code ignored;
    fs::current_path(old_, ignored);
}

fs::path memory_dir() {
#if !defined(_WIN32)
    std::error_code ec;
    // With the error_code, a failed lookup counts as not a directory instead of throwing.
    if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) {
        return "/dev/shm";
    }
#endif
    return fs::temp_directory_path();
}

namespace {

void put(const fs::path& path, std::string_view bytes, std::ios::openmode mode) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | mode);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after close, because buffered bytes may reach the disk only then and a full disk
    // would show up late. A failed open ends here too.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace

void write_file(const fs::path& path, std::string_view bytes) {
    put(path, bytes, std::ios::trunc);
}

void append_file(const fs::path& path, std::string_view bytes) {
    put(path, bytes, std::ios::app);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_at(const fs::path& path, uint64_t offset, size_t n) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string out(n, '\0');
    in.read(out.data(), static_cast<std::streamsize>(n));
    // Cuts the zero filling down to what was read: 8 bytes asked at offset 6 of a 10-byte file
    // give 4. A missing file gives an empty string.
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

} // namespace support
