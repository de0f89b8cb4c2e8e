// Files for the tests: a fresh directory of a test's own, a working
// directory entered for a while, and whole-file reads and writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace support {

namespace fs = std::filesystem;

// A fresh, empty directory under `parent` (the temporary directory when
// empty), removed with its contents at destruction. Its name starts with
// `label` and is unique across processes.
class TempDir {
public:
    explicit TempDir(std::string_view label = "snaprec-test", const fs::path& parent = {});
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // The path of a file in the directory, as a string.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// Makes `dir` the current directory; the previous one comes back at
// destruction.
class CurrentDir {
public:
    explicit CurrentDir(const fs::path& dir);
    ~CurrentDir();
    CurrentDir(const CurrentDir&) = delete;
    CurrentDir& operator=(const CurrentDir&) = delete;

private:
    fs::path old_;
};

// A directory on a memory file system (/dev/shm when it is there and
// writable), else the temporary directory.
fs::path memory_dir();

// Writes `bytes` as the whole file, making its parent directories. Throws
// std::runtime_error when the file cannot be written.
void write_file(const fs::path& path, std::string_view bytes);
// Adds `bytes` at the end of the file (made when missing). Throws
// std::runtime_error when it cannot be written.
void append_file(const fs::path& path, std::string_view bytes);
// The file's bytes; empty when it does not exist or cannot be read.
std::string read_file(const fs::path& path);
// Up to `n` bytes from `offset` (fewer at the end of the file), for files too
// large to read whole.
std::string read_at(const fs::path& path, uint64_t offset, size_t n);

// The id of this process.
unsigned long process_id();

} // namespace support
