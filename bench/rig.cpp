// The benchmarks' rig: the scratch directory in memory, the address list, the
// host stand-in with its data table, and the module loaded and installed.
#include "rig.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace snaprec_bench {

namespace {

fs::path memory_dir() {
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0) {
        return "/dev/shm";
    }
    return fs::temp_directory_path();
}

} // namespace

ScratchDir::ScratchDir() : old_(fs::current_path()) {
    std::string pattern = (memory_dir() / "snaprec-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a scratch directory: " + pattern);
    }
    path_ = pattern;
    fs::create_directories(path_ / "plc");
    fs::current_path(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::current_path(old_, ec);
    fs::remove_all(path_, ec);
}

std::string column_address(uint32_t i) {
    return (i % 4 == 3 ? "F11:" : "N10:") + std::to_string(i);
}

std::vector<std::string> column_addresses(uint32_t n) {
    std::vector<std::string> list;
    list.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        list.push_back(column_address(i));
    }
    return list;
}

std::vector<Key> parse_keys(const tlmhost::DataTable& table, const std::vector<std::string>& list) {
    std::vector<Key> keys;
    keys.reserve(list.size());
    for (const std::string& text : list) {
        BINADDR a{};
        if (!table.parse(text, a)) {
            throw std::runtime_error("address refused: " + text);
        }
        keys.push_back({a.section == SFT_FLOAT, static_cast<uint32_t>(a.file),
                        static_cast<uint32_t>(a.element), static_cast<uint32_t>(a.word)});
    }
    return keys;
}

tlmhost::Module& loaded_module() {
    static std::unique_ptr<tlmhost::Module> module = [] {
        const char* env = std::getenv("SNAPREC_MODULE");
        const std::string file = env != nullptr && *env != '\0' ? env : SNAPREC_MODULE_FILE;
        std::string error;
        std::unique_ptr<tlmhost::Module> m = tlmhost::Module::load(file, error);
        if (m == nullptr) {
            throw std::runtime_error(error);
        }
        return m;
    }();
    return *module;
}

std::unique_ptr<tlmhost::Host> make_host() {
    auto host = std::make_unique<tlmhost::Host>();
    tlmhost::DataTable& table = host->table();
    table.add_file(SFT_INTEGER, 10, kMaxColumns);
    table.add_file(SFT_FLOAT, 11, kMaxColumns);
    // A fixed pseudo-random fill: the values differ from column to column.
    uint32_t state = 12345;
    for (uint32_t i = 0; i < kMaxColumns; ++i) {
        state = state * 1103515245u + 12345u;
        *static_cast<uint16_t*>(table.word_ptr(10, i, 0)) = static_cast<uint16_t>(state >> 16);
        *static_cast<float*>(table.word_ptr(11, i, 0)) =
            static_cast<float>(state >> 8) / 1024.0f - 8000.0f;
    }
    return host;
}

void write_list(uint32_t n) {
    std::ofstream out(kListFile, std::ios::trunc);
    if (n == 0) {
        out << '\n'; // one blank line: a list of no addresses (an empty file is refused)
    }
    for (const std::string& address : column_addresses(n)) {
        out << address << '\n';
    }
    if (!out) {
        throw std::runtime_error(std::string("cannot write ") + kListFile);
    }
}

InstalledModule::InstalledModule(tlmhost::Host& host, uint32_t n, bool keep_log) : host_(host) {
    host_.make_current();
    if (!keep_log) {
        std::error_code ec;
        fs::remove(kLogFile, ec);
    }
    write_list(n);
    tlmhost::Module& module = loaded_module();
    const ERRCODE ec = module.install(kModulePath, "");
    if (ec != 0) {
        throw std::runtime_error("install failed with " + std::to_string(ec) + ":" +
                                 host_.console());
    }
    const tlmhost::Instruction* snaprec = module.instruction("SNAPREC");
    if (snaprec == nullptr) {
        throw std::runtime_error("the module has no SNAPREC");
    }
    rung_.emplace(*snaprec, host_.table(), std::vector<std::string>{kErrCodeCell, kFileSizCell});
}

InstalledModule::~InstalledModule() {
    rung_.reset();
    host_.make_current();
    loaded_module().deinstall();
}

int16_t InstalledModule::errcode() const {
    return host_.table().get_signed(kErrCodeCell);
}

} // namespace snaprec_bench
