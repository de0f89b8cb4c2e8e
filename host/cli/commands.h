// The subcommands of tlmhost. Each unit adds one subcommand to the app; when
// it runs it stores the program's exit status in `exit_status`:
//   0  done (the install succeeded, every address was accepted)
//   1  the module refused (the install failed), or an address list has a
//      refused word or loses columns in silence
//   2  the module or a file could not be loaded, or an option was bad
#pragma once

#include "tlmhost/data_table.h"
#include "tlmhost/host.h"
#include "tlmhost/module.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <string>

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
// Adds the files of a --table spec, its letters taken in upper case as the
// module takes addresses (n10:16 is N10:16); on failure prints the reason on
// stderr and returns false.
bool configure_table(DataTable& table, const std::string& spec);
// After a failed install: prints the code and, where the code has a usual
// cause, what to do (1001: the list file the module looked for, from the
// path sent with the install; 1020: check-list).
void report_install_failure(ERRCODE result, const std::string& sent_path,
                            const std::string& table_spec);
// Option checks whose messages give the range in words: a whole number from
// `min` to `max` (the upper end left out when it is the type's limit), and a
// number above 0 (at most 1e9, which every clock holds).
CLI::Validator whole_number(uint64_t min, uint64_t max, const std::string& unit);
CLI::Validator above_zero(const std::string& unit);
// The module path the host passes at install: `path` when given, otherwise
// the module file's absolute path written with backslashes, so the module
// finds its list file beside itself.
std::string install_path(const std::string& path, const std::string& module_file);
// The help text of --table.
extern const char* const kTableOptionHelp;

} // namespace tlmhost::cli
