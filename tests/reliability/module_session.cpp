/*
 * Supplies the reliability tests with a fixed twelve-address list, the values expected in the log,
 * a scratch directory and a loaded module to drive. One table of addresses yields the column
 * names, the expected words and the contents of the host's data table, so expectation and input
 * agree. A Session writes the list file, enters the directory and loads the module; scans then go
 * through rungs, and their results are read back from N7 cells of that table.
 */
#include "module_session.h"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace reliability {

namespace {

// install() hands this to the module as its path; write_list_file puts the list under plc to agree
// with it.
constexpr const char* kModulePath = "plc\\snaprec.tlm";
constexpr const char* kErrCodeCell = "N7:100";
constexpr const char* kFileSizCell = "N7:101";
constexpr const char* kCloseCell = "N7:102";

// Address, value: the table is set so that no logged column reads 0.
struct ListEntry {
    const char* address;
    float value;
};
// An entry's index is its column number, so the order must be that of the words in list_lines().
// The 0 for N7:0 is not used: column 0 holds the serial.
constexpr ListEntry kEntries[] = {
    {"N7:0", 0},   {"N7:1", 101},  {"F8:0", 1.5f},   {"N7:2", 102}, {"N7:3", 103}, {"N7:4", 104},
    {"N7:5", 105}, {"B3:0", 0x55}, {"T4:0.ACC", 77}, {"N7:6", 106}, {"N7:7", 107}, {"F8:1", 2.5f},
};

bool is_float_address(const std::string& address) {
    return address[0] == 'F';
}

} // namespace

const std::vector<std::string>& list_lines() {
    // Lower case and a tab on line 2: the module folds and splits them.
    static const std::vector<std::string> lines = {
        "N7:0 N7:1 F8:0",
        "n7:2\tN7:3 N7:4 N7:5",
        "B3:0 T4:0.ACC N7:6 N7:7 F8:1",
    };
    return lines;
}

const std::vector<std::string>& list_columns() {
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> out;
        for (const ListEntry& e : kEntries) {
            out.emplace_back(e.address);
        }
        return out;
    }();
    return columns;
}

std::vector<std::string> columns_before_line(size_t line) {
    static const size_t words_per_line[] = {3, 4, 5};
    size_t count = 0;
    for (size_t l = 1; l < line && l <= 3; ++l) {
        count += words_per_line[l - 1];
    }
    return {list_columns().begin(), list_columns().begin() + static_cast<std::ptrdiff_t>(count)};
}

uint32_t logged_value(size_t column, uint32_t serial) {
    if (column == 0) {
        return serial;
    }
    const ListEntry& e = kEntries[column];
    if (is_float_address(e.address)) {
        // The log holds a float's bits, not its number: 1.5 is expected as 0x3FC00000.
        return std::bit_cast<uint32_t>(e.value);
    }
    return static_cast<uint32_t>(e.value);
}

void write_list_file(const fs::path& dir) {
    fs::create_directories(dir / "plc");
    std::ofstream list(dir / "plc" / "SNAPREC.LST", std::ios::binary | std::ios::trunc);
    for (const std::string& line : list_lines()) {
        list << line << '\n';
    }
}

std::string module_file() {
    if (const char* env = std::getenv("SNAPREC_MODULE")) {
        return env;
    }
    return SNAPREC_MODULE_FILE;
}

WorkDir::WorkDir(const fs::path& parent) {
    static std::atomic<unsigned> serial{0};
    std::random_device seed;
    const fs::path base = parent.empty() ? fs::temp_directory_path() : parent;
    // create_directory returns false for a name already taken, and the loop then draws another.
    do {
        path_ = base /
                ("snaprec-reliability-" + std::to_string(seed()) + "-" + std::to_string(serial++));
    } while (!fs::create_directory(path_));
}

WorkDir::~WorkDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

Session::Session(const fs::path& dir) : dir_(dir), old_dir_(fs::current_path()) {
    // Written before the directory changes, so that a relative `dir` still resolves from the old
    // one.
    write_list_file(dir_);
    fs::current_path(dir_);
    host_ = std::make_unique<tlmhost::Host>();
    for (size_t c = 1; c < list_columns().size(); ++c) {
        const std::string& address = list_columns()[c];
        if (is_float_address(address)) {
            host_->table().set_float(address, kEntries[c].value);
        } else {
            host_->table().set_word(address, static_cast<int32_t>(kEntries[c].value));
        }
    }
    std::string error;
    module_ = tlmhost::Module::load(module_file(), error);
    if (module_ == nullptr) {
        // No destructor runs for an object whose constructor throws, so the old directory is put
        // back here.
        fs::current_path(old_dir_);
        throw std::runtime_error(error);
    }
    snaprec_ =
        std::make_unique<tlmhost::Rung>(*module_->instruction("SNAPREC"), host_->table(),
                                        std::vector<std::string>{kErrCodeCell, kFileSizCell});
    logclose_ = std::make_unique<tlmhost::Rung>(*module_->instruction("LOGCLOSE"), host_->table(),
                                                std::vector<std::string>{kCloseCell});
}

Session::~Session() {
    // The rungs go before the module and the host whose instructions and table they were built
    // from.
    snaprec_.reset();
    logclose_.reset();
    module_.reset();
    host_.reset();
    std::error_code ignored;
    fs::current_path(old_dir_, ignored);
}

ERRCODE Session::install() {
    return module_->request(TLM_REQ_INSTALL, kModulePath, nullptr);
}

ERRCODE Session::deinstall() {
    return module_->deinstall();
}

int16_t Session::snaprec(uint16_t serial) {
    host_->table().set_word("N7:0", serial);
    snaprec_->scan(true);
    return host_->table().get_signed(kErrCodeCell);
}

int16_t Session::filesiz() const {
    return host_->table().get_signed(kFileSizCell);
}

int16_t Session::logclose() {
    logclose_->scan(true);
    return host_->table().get_signed(kCloseCell);
}

} // namespace reliability
