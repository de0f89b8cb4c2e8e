// The subcommands of tlmhost. Each unit adds one subcommand to the app; when
// it runs it stores the program's exit status in `exit_status`:
//   0  done (the install succeeded, every address was accepted)
//   1  the module refused (the install failed) or an address was refused
//   2  the module or a file could not be loaded, or an option was bad
#pragma once

#include "tlmhost/data_table.h"
#include "tlmhost/host.h"
#include "tlmhost/module.h"

#include <memory>
#include <string>

namespace CLI {
class App;
}

namespace tlmhost::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitError = 2;

void add_table_command(CLI::App& app, int& exit_status);
void add_install_command(CLI::App& app, int& exit_status);
void add_check_list_command(CLI::App& app, int& exit_status);
void add_run_command(CLI::App& app, int& exit_status);

// Loads a module; on failure prints the reason on stderr and returns null.
std::unique_ptr<Module> load_module(const std::string& path);
// Adds the files of a --table spec to the host's table, then loads a module;
// on failure prints the reason on stderr and returns null.
std::unique_ptr<Module> prepare(Host& host, const std::string& table_spec,
                                const std::string& module_path);
// Adds the files of a --table spec; on failure prints the reason on stderr
// and returns false.
bool configure_table(DataTable& table, const std::string& spec);
// The module path the host passes at install: `path` when given, otherwise
// the module file's absolute path written with backslashes, so the module
// finds its list file beside itself.
std::string install_path(const std::string& path, const std::string& module_file);
// The help text of --table.
extern const char* const kTableOptionHelp;

} // namespace tlmhost::cli
