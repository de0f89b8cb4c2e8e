// The service's rotated log file.
#include "service/service_log.h"

#include "snaplog/file_names.h"

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string>
#include <system_error>

namespace snaplog::cli {

namespace {

std::filesystem::path numbered(const std::filesystem::path& file, int n) {
    std::filesystem::path p = file;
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

ServiceLog::ServiceLog(std::filesystem::path file, std::uint64_t max_bytes, int keep)
    : file_(std::move(file)), max_bytes_(max_bytes), keep_(keep < 1 ? 1 : keep) {
    open();
    if (out_ == nullptr) {
        throw std::runtime_error("cannot open " + path_text(file_) + " for appending");
    }
}

ServiceLog::~ServiceLog() {
    if (out_ != nullptr) {
        std::fclose(out_);
    }
}

void ServiceLog::open() {
#ifdef _WIN32
    out_ = _wfopen(file_.c_str(), L"ab");
#else
    out_ = std::fopen(file_.c_str(), "ab");
#endif
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_, ec);
    size_ = ec ? 0 : size;
}

void ServiceLog::rotate() noexcept {
    if (out_ != nullptr) {
        std::fclose(out_);
        out_ = nullptr;
    }
    std::error_code ec;
    if (keep_ == 1) {
        std::filesystem::remove(file_, ec);
    } else {
        std::filesystem::remove(numbered(file_, keep_ - 1), ec);
        for (int n = keep_ - 2; n >= 1; --n) {
            std::filesystem::rename(numbered(file_, n), numbered(file_, n + 1), ec);
        }
        std::filesystem::rename(file_, numbered(file_, 1), ec);
    }
    try {
        open();
    } catch (...) {
    }
}

void ServiceLog::write(std::string_view bytes) noexcept {
    try {
        while (!bytes.empty()) {
            if (at_line_start_) {
                if (size_ >= max_bytes_) {
                    rotate();
                }
                if (out_ == nullptr) {
                    open(); // the folder may be writable again
                    if (out_ == nullptr) {
                        return;
                    }
                }
                const std::string s = stamp();
                size_ += std::fwrite(s.data(), 1, s.size(), out_);
                at_line_start_ = false;
            }
            const std::size_t end = bytes.find('\n');
            const std::size_t n = end == std::string_view::npos ? bytes.size() : end + 1;
            if (out_ != nullptr) {
                size_ += std::fwrite(bytes.data(), 1, n, out_);
            }
            if (end != std::string_view::npos) {
                at_line_start_ = true;
            }
            bytes.remove_prefix(n);
        }
        if (out_ != nullptr) {
            std::fflush(out_);
        }
    } catch (...) {
    }
}

void ServiceLog::line(std::string_view text) noexcept {
    try {
        if (!at_line_start_) {
            write("\n");
        }
        write(std::string(text) + "\n");
    } catch (...) {
    }
}

} // namespace snaplog::cli
