// The simulator tests' fixture and log reading.
#include "sim_support.h"

namespace sim_test {

// Reads a log and also fails the test if bytes are left over after the last whole record. The log
// is returned even then, so the caller's own checks still run.
Log read_log(const fs::path& path) {
    Log log = support::read_log(path);
    EXPECT_EQ(log.partial_bytes(), 0u) << "a partial record in " << path;
    return log;
}

// The session owns the host and the module; the two raw pointers are only shortcuts and are good
// for as long as the session lives.
void SimTest::SetUp() {
    work.emplace("snaprec-sim");
    dir = work->path();
    session = std::make_unique<support::ModuleSession>(support::module_file(SNAPREC_MODULE_FILE));
    host = &session->host();
    module = session->module();
}

// The reverse of the set-up. The simulator was prepared on the module and the host's table, so it
// goes before the session that owns them, and the work directory goes last.
void SimTest::TearDown() {
    simulator.reset();
    host = nullptr;
    module = nullptr;
    session.reset();
    work.reset();
}

tlmhost::Program SimTest::parse(const std::string& text) {
    tlmhost::Program p;
    std::vector<std::string> errors;
    EXPECT_TRUE(tlmhost::parse_program(text, "test.prg", p, errors));
    for (const std::string& e : errors) {
        ADD_FAILURE() << e;
    }
    return p;
}

// For programs expected to fail, in their text or when prepared; prepare is tried only if the text
// parses.
std::vector<std::string> SimTest::errors_of(const std::string& text) {
    tlmhost::Program p;
    std::vector<std::string> errors;
    if (tlmhost::parse_program(text, "test.prg", p, errors)) {
        EXPECT_EQ(tlmhost::Simulator::prepare(p, *module, host->table(), errors), nullptr)
            << "prepared a wrong program";
    }
    return errors;
}

// An ASSERT that fails in here leaves only this function, so the calling test still goes on.
void SimTest::run(const std::string& list, const std::string& program_text, uint64_t scans,
                  const std::string& cmdline) {
    support::write_list(list);
    // Kept in the fixture, since tests read its set lines after the run.
    program = parse(program_text);
    std::vector<std::string> errors;
    simulator = tlmhost::Simulator::prepare(program, *module, host->table(), errors);
    for (const std::string& e : errors) {
        ADD_FAILURE() << e;
    }
    ASSERT_NE(simulator, nullptr);
    ASSERT_EQ(session->install(cmdline.c_str()), 0u) << host->console();
    tlmhost::RunOptions options;
    options.scans = scans;
    EXPECT_EQ(tlmhost::run_scans(*simulator, options), tlmhost::RunEnd::Limit);
    // Comes before the stream count, and before the callers read the log.
    session->deinstall();
    EXPECT_EQ(host->streams_open(), 0u);
}

} // namespace sim_test
