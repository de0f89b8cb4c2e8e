// One module served by a host stand-in for a test: loaded afresh from its
// file, or linked into the program, or loaded once and shared; installed,
// scanned through its two instructions, and deinstalled.
//
// The module is installed with the path "plc\snaprec.tlm" by default, so it
// reads its list file from plc/SNAPREC.LST under the current directory and
// makes its log SNAPREC.BIN there: a test enters a directory of its own
// (files.h) before it installs.
#pragma once

#include "files.h"
#include "tlmhost/host.h"
#include "tlmhost/module.h"
#include "tlmhost/rung.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

inline constexpr const char* kModulePath = "plc\\snaprec.tlm";
inline constexpr const char* kListFile = "plc/SNAPREC.LST";
inline constexpr const char* kLogFile = "SNAPREC.BIN";
// The output cells of the default rungs.
inline constexpr const char* kErrCodeCell = "N7:100";
inline constexpr const char* kFileSizCell = "N7:101";
inline constexpr const char* kCloseCell = "N7:102";

// The module file to test: the one named by the environment variable
// `variable` when it is set and not empty, else `built` (the build's own).
std::string module_file(const std::string& built, const char* variable = "SNAPREC_MODULE");

// Writes the list file where a module installed with kModulePath from the
// current directory looks for it. Throws std::runtime_error when it cannot.
void write_list(std::string_view text);

// A fresh directory with the plc/ folder that kModulePath points into, made
// the current directory for the object's life (the previous one comes back),
// and removed at the end. See TempDir for `label` and `parent`.
class ModuleWorkDir {
public:
    explicit ModuleWorkDir(std::string_view label = "snaprec-test", const fs::path& parent = {});
    const fs::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    CurrentDir entered_;
};

class ModuleSession {
public:
    // A fresh load of `file` (its globals as at load), served by a fresh
    // host. Throws std::runtime_error with the loader's reason.
    explicit ModuleSession(const std::string& file);
    // The module's objects linked into this program, served by a fresh host;
    // their globals live as long as the process. Throws std::runtime_error
    // when the table has no all-zero row within the host's limit.
    ModuleSession(TLMMAIN main, const FUNCDEF* table);
    // A module loaded once and shared by sessions in turn, served by `host`;
    // both must outlive the session.
    ModuleSession(tlmhost::Module& module, tlmhost::Host& host);
    ~ModuleSession();
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    tlmhost::Host& host() { return *host_; }
    const tlmhost::Host& host() const { return *host_; }
    // The loaded module; null for linked objects.
    tlmhost::Module* module() { return module_; }

    // Any request, as the host sends it (the host is made current first):
    // the result of the module's entry.
    ERRCODE request(uint32_t cmd, const char* path, const char* cmdline);
    // The install request with a command line and the module's path (either
    // may be null).
    ERRCODE install(const char* cmdline = nullptr, const char* path = kModulePath) {
        return request(TLM_REQ_INSTALL, path, cmdline);
    }
    // The deinstall request, with no path and no command line.
    ERRCODE deinstall() { return request(TLM_REQ_DEINSTALL, nullptr, nullptr); }

    // The instruction of that name. Throws std::runtime_error when the module
    // has none.
    const tlmhost::Instruction& instruction(std::string_view name) const;
    // Rungs of the two instructions on these output cells (see tlmhost::Rung
    // for what a bad address throws).
    tlmhost::Rung snaprec_rung(const std::string& errcode = kErrCodeCell,
                               const std::string& filesiz = kFileSizCell);
    tlmhost::Rung logclose_rung(const std::string& errcode = kCloseCell);

    // One true scan of the default SNAPREC rung: ErrCode: after it.
    int16_t snaprec();
    // One true scan of the default LOGCLOSE rung: ErrCode: after it.
    int16_t logclose();
    // A data-table word as the ladder program reads it.
    int16_t word(const std::string& address) const { return host_->table().get_signed(address); }
    int16_t errcode() const { return word(kErrCodeCell); }
    int16_t filesiz() const { return word(kFileSizCell); }

    // What the module still holds of the host, or a handle or block it
    // passed that the host never gave: "" when nothing at all.
    std::string held() const;

private:
    std::unique_ptr<tlmhost::Host> own_host_;
    std::unique_ptr<tlmhost::Module> own_module_;
    tlmhost::Host* host_ = nullptr;
    tlmhost::Module* module_ = nullptr;
    TLMMAIN main_ = nullptr;                   // linked objects
    std::vector<tlmhost::Instruction> linked_; // linked objects' table
    std::optional<tlmhost::Rung> snaprec_;     // the default rungs, made at first use
    std::optional<tlmhost::Rung> logclose_;
};

} // namespace support
