// Helpers shared by the subcommands.
#include "commands.h"

#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace tlmhost::cli {

// Turns what a subcommand was given as text into a configured data table, a loaded module and the
// path sent with an install. A refused table spec or module is explained on stderr and comes back
// as false or a null pointer.
const char* const kTableOptionHelp =
    "more data-table files, e.g. N10:100,F20:50,B13:16 (prefix, file number, element count); "
    "the default table is O0 I1 S2 B3 (64 each), T4 C5 (32), R6 (16), N7 (256), F8 (128)";

std::unique_ptr<Module> load_module(const std::string& path) {
    std::string error;
    std::unique_ptr<Module> module = Module::load(path, error);
    if (module == nullptr) {
        std::cerr << "tlmhost: " << error << '\n';
    }
    return module;
}

bool configure_table(DataTable& table, const std::string& spec) {
    try {
        table.configure(spec);
        return true;
    } catch (const std::invalid_argument& e) {
        std::cerr << "tlmhost: " << e.what() << '\n';
        return false;
    }
}

// The table is set up first, so a refused spec returns null before the module file is opened.
std::unique_ptr<Module> prepare(Host& host, const std::string& table_spec,
                                const std::string& module_path) {
    if (!configure_table(host.table(), table_spec)) {
        return nullptr;
    }
    return load_module(module_path);
}

std::string install_path(const std::string& path, const std::string& module_file) {
    if (!path.empty()) {
        return path;
    }
    // The error_code overload keeps absolute from throwing a filesystem_error.
    std::error_code ec;
    return host_path(std::filesystem::absolute(module_file, ec).string());
}

} // namespace tlmhost::cli
