// tlmhost: the host stand-in on the command line. Each subcommand lives in
// its own unit (cmd_*.cpp) and registers itself here.
#include "commands.h"

#include "cli_common/unknown_option.h"
#include "cli_common/unknown_subcommand.h"
#include "utf8_names/arguments.h"
#include "utf8_names/console.h"

#include <CLI/CLI.hpp>

namespace {

// Runs the command line (UTF-8 text). Returns the exit status.
int run(int argc, char** argv) {
    utf8_names::use_utf8_console();
    CLI::App app{"tlmhost: loads a TLM module as the PLC run-time host does"};
    // Options are written -x or --name everywhere: an argument that starts with
    // '/' is a file name (a folder at the root of the drive on Windows).
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "tlmhost " SNAPREC_VERSION);
    app.require_subcommand(1);
    app.footer("Exit status: 0 done, 1 the module refused (or a list would lose columns or "
               "data), 2 a module, program, list or table that cannot be used, 64 a wrong "
               "command line.");
    int exit_status = tlmhost::cli::kExitOk;
    tlmhost::cli::add_table_command(app, exit_status);
    tlmhost::cli::add_install_command(app, exit_status);
    tlmhost::cli::add_check_list_command(app, exit_status);
    tlmhost::cli::add_run_command(app, exit_status);
    if (cli_common::report_unknown_subcommand(app, "tlmhost", argc, argv)) {
        return tlmhost::cli::kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e); // --help, --version
    } catch (const CLI::ParseError& e) {
        // A mistyped option is named first, also when it left a required
        // option out or an excluded one in ("--modul" for "--module").
        if (!cli_common::report_unknown_options(app, "tlmhost")) {
            app.exit(e);
        }
        return tlmhost::cli::kExitUsage;
    }
    return exit_status;
}

} // namespace

#ifdef _WIN32
// Windows gives the arguments as UTF-16 (with -municode, to wmain); tlmhost
// takes them as UTF-8 text, so that every file name arrives whole.
int wmain(int argc, wchar_t** wargv) {
    utf8_names::Utf8Arguments args(argc, wargv);
    return run(args.argc(), args.argv());
}
#else
int main(int argc, char** argv) {
    return run(argc, argv);
}
#endif
