// The subcommands of tlmhost. Each unit adds one subcommand to the app; when
// it runs it stores the program's exit status in `exit_status`:
//   0  done (the install succeeded, every address was accepted)
//   1  the module refused (the install failed), or an address list has a
//      refused word or loses columns in silence
//   2  the module or a file could not be loaded, or the table spec was bad
//  64  a wrong command line: no or an unknown subcommand, an unknown
//      option, a missing or malformed value (as snaplog)
#pragma once

#include "tlmhost/address_list.h"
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
inline constexpr int kExitUsage = 64;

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
// The module path and command line of an install as the module is sent them:
// 8-bit text (tlmhost/module_text.h).
struct InstallTexts {
    std::string path;
    std::string cmdline;
};
// Makes `out` of the install's UTF-8 `sent_path` (given with --path when
// `path_given`, else the module file's own) and `cmdline`. Returns kExitOk,
// or, with the reason on stderr, when a character of either has no place in
// the module's character set: kExitUsage for --path and --cmdline, kExitError
// for the module file's own path.
int module_install_texts(const std::string& sent_path, bool path_given, const std::string& cmdline,
                         InstallTexts& out);
// What an install will read and where it will log, found before it runs
// from the path and command line it is sent, as the module finds them.
struct InstallPreview {
    std::string list_file;       // the list beside the sent path (UTF-8, as every name below)
    bool list_read = false;      // it could be read (else the install fails: 1001)
    ListContents list;
    bool words_accepted = false; // the table takes every word (else: 1020)
    std::string log_file;        // the log the module opens; empty: it refuses the command line
    std::string table_spec;      // --table, for the commands it suggests
};
InstallPreview preview_install(const DataTable& table, const InstallTexts& sent,
                               const std::string& table_spec);
// Before an install: false, with the reason and what to do on stderr, when
// the install would replace a log that holds records, or a file that is not
// a log, and `replace` was not given.
bool install_keeps_data(const InstallPreview& preview, bool replace);
// An install as install and run make it, settled before it is sent.
struct PlannedInstall {
    InstallTexts sent;
    InstallPreview preview;
};
// What the user lets an install do: replace a log (--replace-log), log
// fewer columns than the list has words (--allow-fewer-columns).
struct InstallChoices {
    bool replace_log = false;
    bool allow_fewer_columns = false;
};
// Before an install: the list's encoding on stderr when it is UTF-16; then
// false, with the reason, when the module would log fewer columns than the
// list has words and `allow_fewer` was not given.
bool install_keeps_columns(const InstallPreview& preview, bool allow_fewer);
// After a failed install: prints the code and, where the code has a usual
// cause, what to do: 1001 the list file the module looked for; 1020
// check-list; 1008 why the module refuses the command line (a blank in a
// name); 1003 to 1005 what is wrong with the log file, as check-list says.
void report_install_failure(ERRCODE result, const PlannedInstall& plan);
// Settles the install of `module_file` with --path `path` (empty: the module
// file's own), --cmdline `cmdline`, --table `table_spec` and `choices`.
// Returns kExitOk, or, with the reason on stderr, the exit status when the
// module cannot take a name (module_install_texts) or the install would lose
// columns (install_keeps_columns) or data (install_keeps_data): kExitRefused.
int plan_install(const DataTable& table, const std::string& path, const std::string& module_file,
                 const std::string& cmdline, const std::string& table_spec,
                 const InstallChoices& choices, PlannedInstall& out);
// An install as install and run are asked for it.
struct InstallRequest {
    std::string module;     // --module: the module file
    std::string path;       // --path; empty: the module file's own absolute path
    std::string cmdline;    // --cmdline
    std::string table;      // --table
    InstallChoices choices; // --replace-log, --allow-fewer-columns
};
// Settles the install of `request` (plan_install) and sends it to `module`,
// which the host loaded with the table of request.table, with the module's
// console lines on stdout; with `deinstall_at_once` deinstalls it right after
// (install shows the console lines, then ends). Returns kExitOk when the
// module installed with the columns it should (check_columns), or, with the
// reason on stderr, plan_install's status, or kExitRefused when the module
// refused the install (report_install_failure) or logs fewer columns (the
// module then deinstalled).
int send_install(Host& host, Module& module, const InstallRequest& request,
                 bool deinstall_at_once);
// After a successful install that parsed `columns` addresses: false, with the
// reason and check-list named on stderr, when that is fewer than the list's
// words (only a warning, and true, with `allow_fewer`); a warning when the
// list has no words at all.
bool check_columns(const InstallPreview& preview, uint64_t columns, bool allow_fewer);
// Adds --replace-log and --allow-fewer-columns.
void add_install_choices(CLI::App& sub, InstallChoices& choices);
// Adds --cmdline; given twice, it says to give both arguments in one text.
void add_cmdline_option(CLI::App& sub, std::string& cmdline);

// Option checks whose messages give the range in words: a whole number from
// `min` to `max` (the upper end left out when it is the type's limit), and a
// number above 0 (at most 1e9, which every clock holds). They add nothing to
// the option's line in the help: its text gives the range.
CLI::Validator whole_number(uint64_t min, uint64_t max, const std::string& unit);
CLI::Validator above_zero(const std::string& unit);
// The module path the host passes at install: `path` when given, otherwise
// the module file's absolute path written with backslashes, so the module
// finds its list file beside itself.
std::string install_path(const std::string& path, const std::string& module_file);
// The help text of --table.
extern const char* const kTableOptionHelp;

} // namespace tlmhost::cli
