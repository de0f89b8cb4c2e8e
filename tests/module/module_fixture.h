// The fixture of the module's integration tests: a fresh load of the real
// module, a host stand-in serving it, and a fresh working directory.
//
// The module is given the path "plc\snaprec.tlm", so it looks for its list
// file at plc\SNAPREC.LST (written by write_list) and makes its log in the
// working directory.
#pragma once

#include "tlmhost/host.h"
#include "tlmhost/module.h"
#include "tlmhost/rung.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace snaprec_test {

namespace fs = std::filesystem;

inline constexpr const char* kModulePath = "plc\\snaprec.tlm";

// The module's console lines.
inline constexpr const char* kInitializing = "\nSNAPREC: Initializing...";
inline constexpr const char* kCreating = "\nSNAPREC: Creating New Log File...";
inline constexpr const char* kCompleted = "\nSNAPREC: Initialization completed OK.";
inline constexpr const char* kDeinstalling = "\nSNAPREC: Deinstalling";
inline constexpr const char* kDeinstalled = "\nSNAPREC: Deinstallation completed OK.";
inline std::string failed(int code) {
    return "\nSNAPREC: Initialization FAILED. EC=" + std::to_string(code);
}
inline std::string size_line(uint64_t bytes) {
    return "\nSNAPREC: Log File Size is " + std::to_string(bytes) + " bytes";
}

// Byte-level view of a log file, read independently of the module.
struct LogBytes {
    std::vector<uint8_t> bytes;

    size_t size() const { return bytes.size(); }
    uint32_t u32(size_t offset) const;
    uint16_t u16(size_t offset) const;
    int32_t nitems() const { return static_cast<int32_t>(u32(12)); }
    // Address text k, up to its NUL.
    std::string column(size_t k) const;
    std::vector<std::string> columns() const;
    size_t records_start() const { return 120 + 13 * static_cast<size_t>(nitems()); }
    size_t record_size() const { return 4 * (static_cast<size_t>(nitems()) + 1); }
    size_t record_count() const { return (size() - records_start()) / record_size(); }
    // Word w (0 = the time) of record r.
    uint32_t word(size_t r, size_t w) const {
        return u32(records_start() + r * record_size() + 4 * w);
    }
};

LogBytes read_log(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);
std::string read_file(const fs::path& path);
// The bytes of a log as the module makes it for these address texts, with
// `records` records of `nitems` + 1 words each (a time word then values).
std::string make_log(const std::vector<std::string>& columns,
                     const std::vector<std::vector<uint32_t>>& records = {});

class ModuleTest : public ::testing::Test {
protected:
    // Loads the module named by the environment variable SNAPREC_MODULE, or
    // the one this build made (the seam build for SeamTest).
    void SetUp() override;
    void TearDown() override;
    virtual std::string module_file() const;

    // The list file beside the module.
    void write_list(const std::string& text);
    // Install with the module path above (or `path`) and a command line.
    ERRCODE install(const char* cmdline = nullptr, const char* path = kModulePath);
    ERRCODE deinstall() { return module->deinstall(); }

    // Rungs of the two instructions, with their cells at these addresses.
    tlmhost::Rung snaprec_rung(const std::string& errcode = "N7:100",
                               const std::string& filesiz = "N7:101");
    tlmhost::Rung logclose_rung(const std::string& errcode = "N7:102");
    // Reads back a data-table word as the ladder program sees it.
    int16_t word(const std::string& address) const { return host->table().get_signed(address); }

    // Nothing is held by the module: no block, no stream.
    void expect_nothing_held() const;

    fs::path dir;
    fs::path old_dir;
    std::unique_ptr<tlmhost::Host> host;
    std::unique_ptr<tlmhost::Module> module;
};

// The module built with seams: set_free_space controls what the platform
// reports for the current drive, set_clock what its clock reads.
class SeamTest : public ModuleTest {
protected:
    std::string module_file() const override;
    void TearDown() override;
    static void set_free_space(uint32_t clusters, uint32_t sectors_per_cluster,
                               uint32_t bytes_per_sector);
    static void set_free_bytes(uint32_t bytes) { set_free_space(bytes, 1, 1); }
    // Seconds since 1970-01-01 UTC, a 64-bit count.
    static void set_clock(int64_t seconds);
};

} // namespace snaprec_test
