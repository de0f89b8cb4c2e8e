// The service's rotated log file.
#include "service/service_log.h"

#include "snaplog/file_names.h"

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace snaplog::cli {

namespace {

std::filesystem::path numbered(const std::filesystem::path& file, int n) {
    std::filesystem::path p = file;
    // Appended to the whole name, not put in place of its extension: a.log becomes a.log.1.
    p += "." + std::to_string(n);
    return p;
}

// "2027-01-04 12:26:20 " in local time.
std::string stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &tm);
    return std::string(text, n);
}

} // namespace

// Opens the file once at the start because write() drops output silently: a wrong path is reported
// here or not at all. A `keep` below 1 counts as 1.
ServiceLog::ServiceLog(std::filesystem::path file, std::uint64_t max_bytes, int keep)
    : file_(std::move(file)), max_bytes_(max_bytes), keep_(keep < 1 ? 1 : keep) {
    if (!open()) {
        throw std::runtime_error("cannot open " + path_text(file_) + " for appending");
    }
    close();
}

ServiceLog::~ServiceLog() { close(); }

bool ServiceLog::open() {
    // A reader that shares no writing (cmd's type, an editor) holds the file
    // for a moment: tried again for up to about 0.2 s.
    for (int tries = 0; out_ == nullptr && tries < 40; ++tries) {
        if (tries > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
#ifdef _WIN32
        out_ = _wfopen(file_.c_str(), L"ab");
#else
        out_ = std::fopen(file_.c_str(), "ab");
#endif
    }
    // Asked anew at each open, since others may have shortened, replaced or deleted the file while
    // it was closed.
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_, ec);
    size_ = ec ? 0 : size;
    return out_ != nullptr;
}

void ServiceLog::close() noexcept {
    if (out_ != nullptr) {
        std::fclose(out_);
        out_ = nullptr;
    }
}

void ServiceLog::rotate() noexcept {
    close();
    std::error_code ec;
    if (keep_ == 1) {
        std::filesystem::remove(file_, ec);
    } else {
        // The oldest goes first, so that each rename finds its target free. With keep_ 5: FILE.4
        // is removed, 3 becomes 4, 2 becomes 3, 1 becomes 2, then FILE becomes FILE.1. Files that
        // do not exist yet only set `ec`, which is ignored.
        std::filesystem::remove(numbered(file_, keep_ - 1), ec);
        for (int n = keep_ - 2; n >= 1; --n) {
            std::filesystem::rename(numbered(file_, n), numbered(file_, n + 1), ec);
        }
        std::filesystem::rename(file_, numbered(file_, 1), ec);
    }
}

void ServiceLog::write(std::string_view bytes) noexcept {
    try {
        // Open only while writing, so that others may read, copy, rename or
        // delete the file meanwhile.
        if (!open()) {
            return;
        }
        while (!bytes.empty()) {
            if (at_line_start_) {
                // Looked at only between lines, so that no line is split over two files. When the
                // renames fail, open() goes on with the same file and the next line tries again.
                if (size_ >= max_bytes_) {
                    rotate();
                    if (!open()) {
                        return;
                    }
                }
                const std::string s = stamp();
                size_ += std::fwrite(s.data(), 1, s.size(), out_);
                at_line_start_ = false;
            }
            // Without a newline the rest of the bytes is an unfinished line: at_line_start_ stays
            // false, and the next write() continues it without a second stamp.
            const std::size_t end = bytes.find('\n');
            const std::size_t n = end == std::string_view::npos ? bytes.size() : end + 1;
            size_ += std::fwrite(bytes.data(), 1, n, out_);
            if (end != std::string_view::npos) {
                at_line_start_ = true;
            }
            bytes.remove_prefix(n);
        }
    } catch (...) {
    }
    close();
}

void ServiceLog::line(std::string_view text) noexcept {
    try {
        // Ends a line the command left unfinished, so that the service's own message gets its own
        // stamp.
        if (!at_line_start_) {
            write("\n");
        }
        write(std::string(text) + "\n");
    } catch (...) {
    }
}

} // namespace snaplog::cli
