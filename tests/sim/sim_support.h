// Helpers of the simulator's tests: a fresh working directory, the log read
// back, and a program run through the real module, on the shared test
// support (tests/support).
#pragma once

#include "files.h"
#include "log_layout.h"
#include "log_reader.h"
#include "module_session.h"
#include "tlmhost/program.h"
#include "tlmhost/simulator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim_test {

namespace fs = std::filesystem;
using support::float_bits;
using support::kModulePath;
using support::read_file;
using support::write_file;
using Log = support::LogReader;

// The log at `path`; a partial record at its end fails the test.
Log read_log(const fs::path& path);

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
    std::optional<support::ModuleWorkDir> work;
    std::unique_ptr<support::ModuleSession> session;
    // The session's host and loaded module.
    tlmhost::Host* host = nullptr;
    tlmhost::Module* module = nullptr;
    tlmhost::Program program;
    std::unique_ptr<tlmhost::Simulator> simulator;
};

} // namespace sim_test
