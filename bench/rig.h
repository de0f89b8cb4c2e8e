// What the benchmarks share: a scratch directory in memory, the address list
// of n columns, a host stand-in whose data table holds those addresses with
// values in them, and the real module loaded and installed on that host.
#pragma once

#include "files.h"
#include "module_session.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace snaprec_bench {

namespace fs = std::filesystem;

// Data-table files the addresses live in: room for 10,000 columns.
inline constexpr uint32_t kMaxColumns = 10000;
// The module's path as the host hands it over (the list file lies beside
// it), the log, and the cells of the SNAPREC rung: the shared test support's.
using support::kErrCodeCell;
using support::kFileSizCell;
using support::kListFile;
using support::kLogFile;
using support::kModulePath;

// Makes a fresh directory on a memory file system (/dev/shm when it is there,
// else the temporary directory), makes it the working directory, and removes
// it again at destruction.
class ScratchDir : public support::ModuleWorkDir {
public:
    ScratchDir() : support::ModuleWorkDir("snaprec-bench", support::memory_dir()) {}
};

// Address i of a list: every fourth a float (F11:i), the others integers (N10:i).
std::string column_address(uint32_t i);
std::vector<std::string> column_addresses(uint32_t n);

// One parsed column, as the module keeps it.
struct Key {
    bool is_float;
    uint32_t file;
    uint32_t element;
    uint32_t word;
};
std::vector<Key> parse_keys(const tlmhost::DataTable& table, const std::vector<std::string>& list);

// The module file this build made (or $SNAPREC_MODULE), loaded once per process.
tlmhost::Module& loaded_module();

// A host whose data table holds the column files N10 and F11, filled with
// varied values. Constructing it makes it the current host.
std::unique_ptr<tlmhost::Host> make_host();

// The module installed on `host` with an address list of n columns, and a
// SNAPREC rung. The log file is removed first unless `keep_log`.
class InstalledModule {
public:
    InstalledModule(tlmhost::Host& host, uint32_t n, bool keep_log = false);
    ~InstalledModule();
    InstalledModule(const InstalledModule&) = delete;
    InstalledModule& operator=(const InstalledModule&) = delete;

    tlmhost::Rung& rung() { return *rung_; }
    // ErrCode: as the latest scan left it.
    int16_t errcode() const { return session_.errcode(); }

private:
    support::ModuleSession session_;
    std::optional<tlmhost::Rung> rung_;
};

// Writes the address list file of n columns beside the module, one a line.
void write_list(uint32_t n);

} // namespace snaprec_bench
