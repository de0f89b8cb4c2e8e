// The module tests' fixture: a fresh directory and a fresh module session for
// every test, and the free-space seam's controls.
#include "module_fixture.h"

#include <cstdlib>

namespace snaprec_test {

void ModuleTest::SetUp() {
    work.emplace("snaprec-test");
    dir = work->path();
    // The virtual module_file() is called here, not in a constructor, so a SeamTest loads its own
    // build.
    session = std::make_unique<support::ModuleSession>(module_file());
    host = &session->host();
    module = session->module();
}

void ModuleTest::TearDown() {
    // Both pointers come from the session, so they are cleared before it is destroyed; the
    // directory goes last, the reverse of SetUp.
    host = nullptr;
    module = nullptr;
    session.reset();
    work.reset();
}

std::string ModuleTest::module_file() const {
    return support::module_file(SNAPREC_MODULE_FILE);
}

std::string SeamTest::module_file() const {
    return support::module_file(SNAPREC_SEAM_MODULE_FILE, "SNAPREC_SEAM_MODULE");
}

void SeamTest::set_free_space(uint32_t clusters, uint32_t sectors_per_cluster,
                              uint32_t bytes_per_sector) {
    // The three numbers are joined by commas: set_free_bytes(5000) yields "5000,1,1".
    const std::string figures = std::to_string(clusters) + "," +
                                std::to_string(sectors_per_cluster) + "," +
                                std::to_string(bytes_per_sector);
#if defined(_WIN32)
    _putenv_s("SNAPREC_TEST_DISKFREE", figures.c_str());
#else
    // The final 1 overwrites an existing value, so a test can change the figures midway.
    setenv("SNAPREC_TEST_DISKFREE", figures.c_str(), 1);
#endif
}

void SeamTest::set_clock(int64_t seconds) {
#if defined(_WIN32)
    _putenv_s("SNAPREC_TEST_TIME", std::to_string(seconds).c_str());
#else
    setenv("SNAPREC_TEST_TIME", std::to_string(seconds).c_str(), 1);
#endif
}

// Environment variables belong to the process and would otherwise carry over into later tests in
// the same run.
void SeamTest::TearDown() {
#if defined(_WIN32)
    _putenv_s("SNAPREC_TEST_DISKFREE", "");
    _putenv_s("SNAPREC_TEST_TIME", "");
#else
    unsetenv("SNAPREC_TEST_DISKFREE");
    unsetenv("SNAPREC_TEST_TIME");
#endif
    ModuleTest::TearDown();
}

} // namespace snaprec_test
