// A module file loaded the way the host loads it.
//
// Every load starts from the module's load state: the file is copied to a
// unique name in the temporary directory (tlmhost-<pid>-<n>-<r>.tlm) and that
// private copy is loaded, and deleted again at unload, so two loads of one file
// never share globals. Copies left by a process that ended without unloading
// are removed by the first load of a later process.
// The two exports are resolved by the platform's names: `_main` (stdcall
// TLMMAIN) and `FUNCTION_TABLE` on Linux, `__main@8` and `_FUNCTION_TABLE` on
// Windows. The instruction table is walked to its all-zero row (empty
// fnc_name and null fnc_ptr), at most kMaxTableRows rows and never past the
// end of the loaded image.
//
// Requests go out with a fresh TLMREQ: req_cmd, req_dispatch = the host's
// service entry (Host::entry()), reserved bytes zero, req_path. The module
// calls back into the current Host (see host.h).
#pragma once

#include "tlmusr.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tlmhost {

// Rows walked (the all-zero row included) before a table counts as
// unterminated.
inline constexpr size_t kMaxTableRows = 64;

struct Instruction {
    std::string name;        // fnc_name, up to its NUL
    std::string description; // fnc_desc, up to its NUL
    TLIPTR handler = nullptr;
    uint8_t numoptionalargs = 0;
    uint8_t type = 0;
    uint8_t numargs = 0;
    std::vector<PARMDEF> params;  // the first numargs entries of p
    const FUNCDEF* row = nullptr; // the row in the loaded module
};

// A path in the form the host hands to a module in req_path: directories
// separated by backslashes (every '/' becomes '\\'), so the module finds the
// files beside it on every platform; the host's file services turn the
// backslashes back.
std::string host_path(const std::string& path);

// A parameter's label (prm_name up to its NUL, at most 9 characters).
std::string parameter_name(const PARMDEF& param);

class Module {
public:
    // Loads `path` (UTF-8 text). On failure returns null and sets `error` to one of:
    //   "<path>: no such file"
    //   "<path>: not a loadable library (<loader's reason>)"
    //   "<path>: no export _main"            (or __main@8)
    //   "<path>: no export FUNCTION_TABLE"   (or _FUNCTION_TABLE)
    //   "<path>: instruction table has no all-zero row within 64 rows"
    //   "<path>: instruction table row N ..." (a row with a name but no
    //            handler, a handler but no name, or more than 9 parameters)
    //   "<path>: cannot make a private copy (<reason>)"
    static std::unique_ptr<Module> load(const std::string& path, std::string& error);

    // Removes the private copies that ended processes left in the temporary
    // directory. The first load of a process calls it.
    static void remove_stale_copies();

    ~Module(); // unloads the copy and deletes it
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& path() const { return path_; } // as given to load()
    const std::vector<Instruction>& instructions() const { return instructions_; }
    // The instruction of that name, or null.
    const Instruction* instruction(std::string_view name) const;

    // The exported table as loaded, and its rows counted with the all-zero row.
    const FUNCDEF* table() const { return table_; }
    size_t table_rows() const { return instructions_.size() + 1; }

    // Sends any request: builds a TLMREQ (req_cmd = cmd, req_dispatch =
    // Host::entry(), req_path = path, which may be null) and calls the entry
    // with cmdline (which may be null). Returns the entry's result.
    ERRCODE request(uint32_t cmd, const char* path, const char* cmdline);
    // Sends a packet the caller built, unchanged (e.g. a null req_dispatch).
    ERRCODE send(TLMREQ& packet, const char* cmdline);
    // Install (1) with the module path and the command-line text the host
    // would pass; deinstall (2) with no path and no command line.
    ERRCODE install(const std::string& path, const std::string& cmdline);
    ERRCODE deinstall();

private:
    Module() = default;

    std::string path_;
    std::filesystem::path copy_path_;
    void* library_ = nullptr;
    TLMMAIN main_ = nullptr;
    const FUNCDEF* table_ = nullptr;
    std::vector<Instruction> instructions_;
};

} // namespace tlmhost
