// Helpers of the host stand-in's tests.
#pragma once

#include "tlmhost/host.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

namespace tlmhost_test {

namespace fs = std::filesystem;

// The fields of a BINADDR, copied out of the packed record (gtest takes
// references, which a packed field cannot give).
struct AddrFields {
    int32_t reserved;
    int32_t section;
    int32_t file;
    int32_t element;
    int32_t word;
    int32_t bit;
    bool operator==(const AddrFields&) const = default;
};

inline AddrFields fields(const BINADDR& a) {
    return {a.reserved, a.section, a.file, a.element, a.word, a.bit};
}

inline void PrintTo(const AddrFields& f, std::ostream* os) {
    *os << "{reserved " << f.reserved << ", section " << f.section << ", file " << f.file
        << ", element " << f.element << ", word " << f.word << ", bit " << f.bit << "}";
}

// A fresh directory, removed with its contents afterwards.
class TempDir {
public:
    TempDir() {
        static int serial = 0;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A parameterised test's name holds a '/'.
        std::string name = info != nullptr ? info->name() : "x";
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        path_ =
            fs::temp_directory_path() / ("tlmhost-test-" + name + "-" + std::to_string(serial++));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

inline unsigned long process_id() {
#if defined(_WIN32)
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A current Host reached through the kit's real stubs, as a module reaches it.
class KitTest : public ::testing::Test {
protected:
    KitTest() { __vp_dispatch = tlmhost::Host::entry(); }
    ~KitTest() override { __vp_dispatch = nullptr; }

    tlmhost::Host host;
    TempDir dir;
};

} // namespace tlmhost_test
