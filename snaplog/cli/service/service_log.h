// A service's own log file: what serve or collect print (they have no
// console as a service), each line stamped with the local time, in FILE,
// bounded and rotated: past `max_bytes` FILE becomes FILE.1, FILE.1 becomes
// FILE.2 and so on, and the oldest (FILE.<keep-1>) is dropped, so that at
// most `keep` files of about `max_bytes` each are kept. The file is open
// only while a write goes in, so that others can read it (cmd's type,
// Notepad), copy, rename or delete it while the service runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace snaplog::cli {

class ServiceLog {
public:
    static constexpr std::uint64_t default_max_bytes = 10ull * 1024 * 1024;
    static constexpr int default_keep = 5;

    // Opens FILE for appending (made if missing); throws std::runtime_error
    // when it cannot be opened.
    explicit ServiceLog(std::filesystem::path file, std::uint64_t max_bytes = default_max_bytes,
                        int keep = default_keep);
    ~ServiceLog();
    ServiceLog(const ServiceLog&) = delete;
    ServiceLog& operator=(const ServiceLog&) = delete;

    // Adds bytes of output; a line is stamped when its first byte comes. A
    // line longer than the limit is written whole, then the file turns.
    // Never throws: a write that fails is lost.
    void write(std::string_view bytes) noexcept;
    // A whole line of the service itself ("started", "stopped").
    void line(std::string_view text) noexcept;
    const std::filesystem::path& file() const { return file_; }

private:
    bool open();
    void close() noexcept;
    void rotate() noexcept;

    std::filesystem::path file_;
    std::uint64_t max_bytes_;
    int keep_;
    std::FILE* out_ = nullptr;
    std::uint64_t size_ = 0;
    bool at_line_start_ = true;
};

} // namespace snaplog::cli
