// Helpers of the simulator's tests: a fresh working directory, the log's
// bytes, and a program run through the real module.
#pragma once

#include "tlmhost/host.h"
#include "tlmhost/module.h"
#include "tlmhost/program.h"
#include "tlmhost/simulator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sim_test {

namespace fs = std::filesystem;

// The path the module is installed with: its list file is plc/SNAPREC.LST.
inline constexpr const char* kModulePath = "plc\\snaprec.tlm";

void write_file(const fs::path& path, const std::string& bytes);
std::string read_file(const fs::path& path);

// A log read byte by byte: 120-byte header, nitems at offset 12, 13-byte
// address texts, then records of 4 * (nitems + 1) bytes, word 0 the time.
struct Log {
    std::vector<uint8_t> bytes;

    uint32_t u32(size_t offset) const;
    uint32_t nitems() const { return u32(12); }
    std::string column(size_t k) const;
    size_t records_start() const { return 120 + 13 * size_t{nitems()}; }
    size_t record_size() const { return 4 * (size_t{nitems()} + 1); }
    size_t records() const;
    // Word w of record r (w 0: the time, w 1 + k: column k).
    uint32_t word(size_t r, size_t w) const {
        return u32(records_start() + r * record_size() + 4 * w);
    }
};
Log read_log(const fs::path& path);

// How a value appears in a log column: a float's bits, or a word
// zero-extended.
uint32_t float_bits(float value);

// A fresh directory as the working directory, a Host and the real module.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Parses a program text (named "test.prg"); fails the test on an error.
    tlmhost::Program parse(const std::string& text);
    // The messages parsing and then preparing a program text give.
    std::vector<std::string> errors_of(const std::string& text);
    // Writes the list file, prepares the program, installs, runs `scans`
    // scans, deinstalls. The simulator stays for its stats and generators.
    void run(const std::string& list, const std::string& program_text, uint64_t scans,
             const std::string& cmdline = "");

    fs::path dir;
    fs::path old_dir;
    std::unique_ptr<tlmhost::Host> host;
    std::unique_ptr<tlmhost::Module> module;
    tlmhost::Program program;
    std::unique_ptr<tlmhost::Simulator> simulator;
};

} // namespace sim_test
