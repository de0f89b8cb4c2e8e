// The fixture of the module's integration tests: a fresh load of the real
// module, a host stand-in serving it, and a fresh working directory, all
// from the shared module session (tests/support).
//
// The module is given the path "plc\snaprec.tlm", so it looks for its list
// file at plc\SNAPREC.LST (written by write_list) and makes its log in the
// working directory.
#pragma once

#include "files.h"
#include "log_builder.h"
#include "log_reader.h"
#include "module_session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace snaprec_test {

namespace fs = std::filesystem;
using support::kModulePath;
using support::log_image;
using support::LogReader;
using support::read_file;
using support::read_log;
using support::write_file;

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

class ModuleTest : public ::testing::Test {
protected:
    // Loads the module named by the environment variable SNAPREC_MODULE, or
    // the one this build made (the seam build for SeamTest).
    void SetUp() override;
    void TearDown() override;
    virtual std::string module_file() const;

    // The list file beside the module.
    void write_list(const std::string& text) { support::write_list(text); }
    // Install with the module path above (or `path`) and a command line.
    ERRCODE install(const char* cmdline = nullptr, const char* path = kModulePath) {
        return session->install(cmdline, path);
    }
    ERRCODE deinstall() { return session->deinstall(); }

    // Rungs of the two instructions, with their cells at these addresses.
    tlmhost::Rung snaprec_rung(const std::string& errcode = support::kErrCodeCell,
                               const std::string& filesiz = support::kFileSizCell) {
        return session->snaprec_rung(errcode, filesiz);
    }
    tlmhost::Rung logclose_rung(const std::string& errcode = support::kCloseCell) {
        return session->logclose_rung(errcode);
    }
    // Reads back a data-table word as the ladder program sees it.
    int16_t word(const std::string& address) const { return session->word(address); }

    // Nothing is held by the module: no block, no stream, and no handle or
    // block passed that the host never gave.
    void expect_nothing_held() const { EXPECT_EQ(session->held(), ""); }

    fs::path dir;
    std::optional<support::ModuleWorkDir> work;
    std::unique_ptr<support::ModuleSession> session;
    // The session's host and loaded module.
    tlmhost::Host* host = nullptr;
    tlmhost::Module* module = nullptr;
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
