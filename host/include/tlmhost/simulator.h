// The scan simulator: a program (program.h) run scan after scan against a
// loaded module and the host's data table.
//
// The module must be installed (and later deinstalled) by the caller; the
// simulator only scans. A SNAPREC call whose rung is true and whose ErrCode:
// then holds 0 or 1011 counts as a record written; every nonzero ErrCode:
// left by a true rung is counted under its code.
#pragma once

#include "tlmhost/data_table.h"
#include "tlmhost/generator.h"
#include "tlmhost/module.h"
#include "tlmhost/program.h"
#include "tlmhost/rung.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tlmhost {

// The instruction that writes records, and its parameter labels.
inline constexpr const char* kLogInstruction = "SNAPREC";
inline constexpr const char* kErrCodeLabel = "ErrCode:";
inline constexpr const char* kFileSizLabel = "FileSiz:";
// ErrCode: values of a call that wrote a record.
inline constexpr int kRecordWritten = 0;
inline constexpr int kRecordWithGaps = 1011;

struct ScanStats {
    uint64_t scans = 0;   // scans run
    uint64_t records = 0; // records written
    // ErrCode: after the latest SNAPREC whose rung was true.
    bool have_errcode = false;
    int16_t last_errcode = 0;
    // FileSiz: after the latest record written.
    bool have_filesiz = false;
    uint16_t last_filesiz = 0;
    // Nonzero ErrCode: values left by rungs that were true, by code.
    std::map<int, uint64_t> errors;
};

class Simulator {
public:
    // Checks `program` against the module's instructions and `table` (which
    // holds the files the host starts with), adds the program's files to the
    // table and builds the rungs. Returns null, with one "FILE:LINE: ..."
    // message per fault in `errors`, when anything is wrong: an unknown
    // instruction, a missing, repeated or unknown parameter label, an address
    // the table refuses, a condition address that names no bit, an action on
    // a file that is not there (or is there, for add) or of another section,
    // a shrink that does not shrink, or an action that takes away a rung's
    // cell or condition bit (the host does not run a rung without its
    // operands). `table` and `module` must outlive the Simulator.
    static std::unique_ptr<Simulator> prepare(const Program& program, const Module& module,
                                              DataTable& table, std::vector<std::string>& errors);

    // Runs the next scan: its actions, the generators, the rungs.
    void scan();

    // The number the next scan will have (1 before the first).
    uint64_t next_scan() const { return stats_.scans + 1; }
    const ScanStats& stats() const { return stats_; }
    // The generator of the program's k-th set line.
    Generator& generator(size_t k) { return sets_[k].generator; }

private:
    struct Target {
        uint32_t file = 0;
        uint32_t element = 0;
        uint32_t word = 0;
        int bit = -1;
        bool is_float = false;
    };
    struct Set {
        std::string address;
        Target target;
        Generator generator;
    };
    struct ScanRung {
        Condition condition;
        Target bit;
        Rung rung;
        bool logs = false; // a SNAPREC rung
        int errcode = -1;  // index of its ErrCode: cell, -1 if none
        int filesiz = -1;  // index of its FileSiz: cell
    };

    explicit Simulator(DataTable& table) : table_(&table) {}
    bool condition_holds(const ScanRung& r, uint64_t scan) const;
    void apply(const ProgramAction& action);
    void count(const ScanRung& r, bool state);

    DataTable* table_;
    std::vector<ProgramAction> actions_; // by scan, then line
    size_t next_action_ = 0;
    std::vector<Set> sets_;
    std::vector<ScanRung> rungs_;
    ScanStats stats_;
};

struct RunOptions {
    uint64_t scans = 0;     // stop after this many scans; 0: no limit
    double seconds = 0;     // stop once this much time has passed; 0: no limit
    uint32_t period_ms = 0; // start a scan every period; 0: free-running
    // Set (by a signal handler) to stop before the next scan.
    const volatile std::sig_atomic_t* stop = nullptr;
    // Called after a scan at most once per interval, and once at the end.
    std::function<void(const ScanStats&)> progress;
    std::chrono::milliseconds progress_interval{100};
};

enum class RunEnd { Limit, Stopped };

// Runs scans until a limit is reached or *stop is set. A scan that throws
// (std::runtime_error from a rung) ends the run with that exception.
RunEnd run_scans(Simulator& simulator, const RunOptions& options);

} // namespace tlmhost
