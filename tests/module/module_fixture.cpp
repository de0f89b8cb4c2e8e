#include "module_fixture.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace snaprec_test {

uint32_t LogBytes::u32(size_t offset) const {
    if (offset + 4 > bytes.size()) {
        ADD_FAILURE() << "read of 4 bytes at " << offset << " past the end (" << bytes.size()
                      << ")";
        return 0;
    }
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
           uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24;
}

uint16_t LogBytes::u16(size_t offset) const {
    if (offset + 2 > bytes.size()) {
        ADD_FAILURE() << "read of 2 bytes at " << offset << " past the end";
        return 0;
    }
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::string LogBytes::column(size_t k) const {
    const size_t at = 120 + 13 * k;
    std::string text;
    for (size_t i = 0; i < 13 && at + i < bytes.size() && bytes[at + i] != 0; ++i) {
        text += static_cast<char>(bytes[at + i]);
    }
    return text;
}

std::vector<std::string> LogBytes::columns() const {
    std::vector<std::string> out;
    for (int32_t k = 0; k < nitems(); ++k) {
        out.push_back(column(static_cast<size_t>(k)));
    }
    return out;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

LogBytes read_log(const fs::path& path) {
    const std::string text = read_file(path);
    return LogBytes{std::vector<uint8_t>(text.begin(), text.end())};
}

void write_file(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}
} // namespace

std::string make_log(const std::vector<std::string>& columns,
                     const std::vector<std::vector<uint32_t>>& records) {
    std::string out = "VLMRLOG ";
    out += std::string("\x02\x00\x00\x00", 4);
    put32(out, static_cast<uint32_t>(columns.size()));
    put32(out, 1700000000u); // ctime
    put32(out, 4);
    out += std::string(80, '\0');
    out += std::string("DATE/TIME   \0  \0", 16);
    for (const auto& c : columns) {
        std::string text = c;
        text.resize(13, '\0');
        out += text;
    }
    for (const auto& r : records) {
        for (uint32_t w : r) {
            put32(out, w);
        }
    }
    return out;
}

void ModuleTest::SetUp() {
    static std::atomic<int> serial{0};
    old_dir = fs::current_path();
    std::ostringstream name;
    name << "snaprec-test-" << ::testing::UnitTest::GetInstance()->current_test_info()->name()
         << "-" << std::rand() << "-" << serial++;
    dir = fs::temp_directory_path() / name.str();
    fs::remove_all(dir);
    fs::create_directories(dir / "plc");
    fs::current_path(dir);
    host = std::make_unique<tlmhost::Host>();
    std::string error;
    module = tlmhost::Module::load(module_file(), error);
    ASSERT_NE(module, nullptr) << error;
}

void ModuleTest::TearDown() {
    module.reset();
    host.reset();
    fs::current_path(old_dir);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

std::string ModuleTest::module_file() const {
    if (const char* env = std::getenv("SNAPREC_MODULE")) {
        return env;
    }
    return SNAPREC_MODULE_FILE;
}

void ModuleTest::write_list(const std::string& text) {
    write_file(dir / "plc" / "SNAPREC.LST", text);
}

ERRCODE ModuleTest::install(const char* cmdline, const char* path) {
    return module->request(TLM_REQ_INSTALL, path, cmdline);
}

tlmhost::Rung ModuleTest::snaprec_rung(const std::string& errcode, const std::string& filesiz) {
    return tlmhost::Rung(*module->instruction("SNAPREC"), host->table(), {errcode, filesiz});
}

tlmhost::Rung ModuleTest::logclose_rung(const std::string& errcode) {
    return tlmhost::Rung(*module->instruction("LOGCLOSE"), host->table(), {errcode});
}

void ModuleTest::expect_nothing_held() const {
    EXPECT_EQ(host->blocks_outstanding(), 0u);
    EXPECT_EQ(host->streams_open(), 0u);
}

std::string SeamTest::module_file() const {
    if (const char* env = std::getenv("SNAPREC_SEAM_MODULE")) {
        return env;
    }
    return SNAPREC_SEAM_MODULE_FILE;
}

void SeamTest::set_free_space(uint32_t clusters, uint32_t sectors_per_cluster,
                              uint32_t bytes_per_sector) {
    const std::string figures = std::to_string(clusters) + "," +
                                std::to_string(sectors_per_cluster) + "," +
                                std::to_string(bytes_per_sector);
#if defined(_WIN32)
    _putenv_s("SNAPREC_TEST_DISKFREE", figures.c_str());
#else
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
