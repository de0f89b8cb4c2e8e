// The benchmarks' rig: the scratch directory in memory, the address list, the
// host stand-in with its data table, and the module loaded and installed.
#include "rig.h"

#include <stdexcept>
#include <system_error>

namespace snaprec_bench {

// The element number is i itself in both files: 2 gives N10:2, 3 gives F11:3 and 4 gives N10:4.
// Each file thus has gaps, and i must stay below kMaxColumns, the size make_host gives both.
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
        // A refused address stops the run, so key i always belongs to address i of the list.
        if (!table.parse(text, a)) {
            throw std::runtime_error("address refused: " + text);
        }
        keys.push_back({a.section == SFT_FLOAT, static_cast<uint32_t>(a.file),
                        static_cast<uint32_t>(a.element), static_cast<uint32_t>(a.word)});
    }
    return keys;
}

tlmhost::Module& loaded_module() {
    // A function-local static is initialised once, on the first call. If the load throws, it stays
    // uninitialised and the next call tries again.
    static std::unique_ptr<tlmhost::Module> module = [] {
        const std::string file = support::module_file(SNAPREC_MODULE_FILE);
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
        // The unsigned product wraps modulo 2^32 by design. The values use the upper bits, since
        // the low bits of such a generator repeat quickly. state >> 8 is below 2^24, which a float
        // holds exactly, so the floats run from -8000 to just under 8384.
        state = state * 1103515245u + 12345u;
        *static_cast<uint16_t*>(table.word_ptr(10, i, 0)) = static_cast<uint16_t>(state >> 16);
        *static_cast<float*>(table.word_ptr(11, i, 0)) =
            static_cast<float>(state >> 8) / 1024.0f - 8000.0f;
    }
    return host;
}

void write_list(uint32_t n) {
    std::string text;
    for (const std::string& address : column_addresses(n)) {
        text += address + '\n';
    }
    // One blank line for a list of no addresses (an empty file is refused).
    support::write_list(n == 0 ? "\n" : text);
}

// The order matters: an old log must be gone and the list written before install, which reads the
// list and opens the log.
InstalledModule::InstalledModule(tlmhost::Host& host, uint32_t n, bool keep_log)
    : session_(loaded_module(), host) {
    if (!keep_log) {
        // With the error_code overload a failed removal does not throw.
        std::error_code ec;
        fs::remove(kLogFile, ec);
    }
    write_list(n);
    const ERRCODE ec = session_.install("");
    if (ec != 0) {
        throw std::runtime_error("install failed with " + std::to_string(ec) + ":" +
                                 host.console());
    }
    // The rung is made only once install has succeeded, hence the optional.
    rung_.emplace(session_.snaprec_rung());
}

InstalledModule::~InstalledModule() {
    // The members would be destroyed only after this body, so the rung is dropped by hand to be
    // gone before the module is deinstalled.
    rung_.reset();
    session_.deinstall();
}

} // namespace snaprec_bench
