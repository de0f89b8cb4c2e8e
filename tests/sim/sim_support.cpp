#include "sim_support.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sim_test {

void write_file(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Log::u32(size_t offset) const {
    if (offset + 4 > bytes.size()) {
        ADD_FAILURE() << "read of 4 bytes at " << offset << " past the end (" << bytes.size()
                      << ")";
        return 0;
    }
    return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
           uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24;
}

std::string Log::column(size_t k) const {
    std::string text;
    for (size_t i = 120 + 13 * k; i < 120 + 13 * (k + 1) && i < bytes.size() && bytes[i] != 0;
         ++i) {
        text += static_cast<char>(bytes[i]);
    }
    return text;
}

size_t Log::records() const {
    EXPECT_EQ((bytes.size() - records_start()) % record_size(), 0u) << "a partial record";
    return (bytes.size() - records_start()) / record_size();
}

Log read_log(const fs::path& path) {
    const std::string text = read_file(path);
    return Log{std::vector<uint8_t>(text.begin(), text.end())};
}

uint32_t float_bits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

void SimTest::SetUp() {
    static std::atomic<int> serial{0};
    old_dir = fs::current_path();
    dir = fs::temp_directory_path() /
          ("snaprec-sim-" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
           std::to_string(serial++));
    fs::remove_all(dir);
    fs::create_directories(dir / "plc");
    fs::current_path(dir);
    host = std::make_unique<tlmhost::Host>();
    std::string error;
    module = tlmhost::Module::load(SNAPREC_MODULE_FILE, error);
    ASSERT_NE(module, nullptr) << error;
}

void SimTest::TearDown() {
    if (old_dir.empty()) {
        return; // skipped before SetUp
    }
    simulator.reset();
    module.reset();
    host.reset();
    fs::current_path(old_dir);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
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

std::vector<std::string> SimTest::errors_of(const std::string& text) {
    tlmhost::Program p;
    std::vector<std::string> errors;
    if (tlmhost::parse_program(text, "test.prg", p, errors)) {
        EXPECT_EQ(tlmhost::Simulator::prepare(p, *module, host->table(), errors), nullptr)
            << "prepared a wrong program";
    }
    return errors;
}

void SimTest::run(const std::string& list, const std::string& program_text, uint64_t scans,
                  const std::string& cmdline) {
    write_file(dir / "plc" / "SNAPREC.LST", list);
    program = parse(program_text);
    std::vector<std::string> errors;
    simulator = tlmhost::Simulator::prepare(program, *module, host->table(), errors);
    for (const std::string& e : errors) {
        ADD_FAILURE() << e;
    }
    ASSERT_NE(simulator, nullptr);
    ASSERT_EQ(module->install(kModulePath, cmdline), 0u) << host->console();
    tlmhost::RunOptions options;
    options.scans = scans;
    EXPECT_EQ(tlmhost::run_scans(*simulator, options), tlmhost::RunEnd::Limit);
    module->deinstall();
    EXPECT_EQ(host->streams_open(), 0u);
}

} // namespace sim_test
