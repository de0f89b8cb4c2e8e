// Read-only access to a file by byte offset, with 64-bit offsets on every
// platform. The one place that talks to the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace snaplog::detail {

// What tells one file from another on its volume.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

class InputFile {
public:
    // Opens `path` for reading, letting writers go on writing, renaming or
    // removing it. Throws Error naming the path and the system's reason.
    explicit InputFile(const std::filesystem::path& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The file's current size in bytes. Throws Error when the system cannot tell.
    std::uint64_t size() const;
    // Reads up to out.size() bytes at `offset`; returns how many were read, fewer
    // only at the end of the file. Throws Error when the read fails.
    std::size_t read_at(std::uint64_t offset, std::span<unsigned char> out) const;
    // The open file's identity. Throws Error when the system cannot tell.
    FileIdentity identity() const;

private:
    std::string name_; // for messages
    std::intptr_t handle_;
};

// The identity of the file that `path` names now; nullopt when it names none or
// cannot be examined.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

} // namespace snaplog::detail
