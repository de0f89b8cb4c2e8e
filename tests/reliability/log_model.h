// What a test expects the log file to hold, kept beside the module's run and
// compared with the file on disk. The model follows the rules for opening a
// log (append to a matching file, replace a mismatched, empty or cut-short
// one, refuse a file shorter than its header) without the module's code.
#pragma once

#include "tlmusr.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace reliability {

// One record the file should hold: its serial, and a column that reads 0
// because the host gave no value for it (-1 for none).
struct ExpectedRecord {
    uint32_t serial = 0;
    int zero_column = -1;
    bool operator==(const ExpectedRecord&) const = default;
};

struct FileModel {
    enum class Kind {
        absent,  // no file
        foreign, // a file that no list of ours matches, known byte for byte
        torn,    // the first `torn_length` bytes of a new log, whose creation stopped
        log,     // a log of `columns` holding `records`, then `tail` bytes of a partial record
    };
    Kind kind = Kind::absent;
    std::string bytes;        // foreign
    uint32_t torn_length = 0; // torn
    std::vector<std::string> columns;
    std::vector<ExpectedRecord> records;
    uint32_t tail = 0;

    static FileModel new_log(const std::vector<std::string>& columns);
    bool operator==(const FileModel&) const = default;
};

// What opening the log for a list of `columns` does to a file of this model
// when every host call succeeds: the code (0 or 1005) and the model after.
struct OpenOutcome {
    ERRCODE code = 0;
    FileModel after;
};
OpenOutcome open_outcome(const FileModel& before, const std::vector<std::string>& columns);

// A record appended on the whole-record grid (a partial tail is overwritten).
void append_record(FileModel& model, ExpectedRecord record);

// The bytes of a log of these columns holding these records (ctime fixed).
std::string log_image(const std::vector<std::string>& columns,
                      const std::vector<ExpectedRecord>& records, uint32_t ctime = 1700000000u);

// Compares the file at `path` with the model, adding a gtest failure for
// each difference. A log must be sound by the reader library's check (no
// problem at all, apart from the partial record of a model with a tail).
void expect_file_matches(const std::filesystem::path& path, const FileModel& model);

} // namespace reliability
