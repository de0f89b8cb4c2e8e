// POSIX file access: pread and fstat with a 64-bit off_t (also on 32-bit
// systems, hence the define before any system header); file names are bytes.
#define _FILE_OFFSET_BITS 64

#include "input_file.h"

#include "snaplog/file_names.h"
#include "snaplog/reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Opens a regular file read-only and serves its size, its identity and bytes at a given offset
// through one descriptor. The constructor either stores an open descriptor in handle_ or throws,
// and the destructor closes it. Each read hands its own offset to pread, so no file position is
// shared between calls. System failures become an Error with the system's reason, except in
// identity_of(), which returns nullopt.
static_assert(sizeof(off_t) == 8, "64-bit file offsets are needed for logs over 2 GiB");

namespace snaplog::detail {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& name, int error) {
    throw Error(what + " " + name + ": " + std::strerror(error));
}

int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

} // namespace

InputFile::InputFile(const std::filesystem::path& path) : name_(path_text(path)) {
    // Non-blocking, so that a FIFO does not wait for a writer; it is refused below.
    int fd;
    do {
        // A signal can interrupt open, so EINTR tries again. O_CLOEXEC keeps the descriptor out of
        // programs started by exec.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail("cannot open", name_, errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        fail("cannot examine", name_, error);
    }
    // The destructor does not run when a constructor throws, so the descriptor is closed by hand
    // before each throw.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Error("cannot read " + name_ + ": " +
                    (S_ISDIR(st.st_mode) ? "it is a directory" : "not a regular file"));
    }
    handle_ = fd;
}

InputFile::~InputFile() {
    ::close(fd_of(handle_));
}

std::uint64_t InputFile::size() const {
    struct stat st {};
    if (::fstat(fd_of(handle_), &st) != 0) {
        fail("cannot measure", name_, errno);
    }
    return st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
}

std::size_t InputFile::read_at(std::uint64_t offset, std::span<unsigned char> out) const {
    std::size_t done = 0;
    // pread may return fewer bytes than asked before the end of the file, so it is called until
    // the buffer is full or it returns 0.
    while (done < out.size()) {
        const std::uint64_t at = offset + done;
        // off_t is signed; a larger offset would turn negative in the cast, so it counts as past
        // the end.
        if (at > static_cast<std::uint64_t>(INT64_MAX)) {
            break;
        }
        const ssize_t n =
            ::pread(fd_of(handle_), out.data() + done, out.size() - done, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot read", name_, errno);
        }
        if (n == 0) {
            break; // end of file
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

FileIdentity InputFile::identity() const {
    struct stat st {};
    if (::fstat(fd_of(handle_), &st) != 0) {
        fail("cannot examine", name_, errno);
    }
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// stat follows symbolic links as open does, so the result can be compared with identity() to tell
// whether the path still names the open file.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace snaplog::detail
