// tlmhost: the host stand-in on the command line. Each subcommand lives in
// its own unit (cmd_*.cpp) and registers itself here.
#include "commands.h"

#include "cli_common/unknown_option.h"
#include "cli_common/unknown_subcommand.h"

#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
    CLI::App app{"tlmhost: loads a TLM module as the PLC run-time host does"};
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
    } catch (const CLI::ExtrasError& e) {
        if (!cli_common::report_unknown_options(app, "tlmhost")) {
            app.exit(e);
        }
        return tlmhost::cli::kExitUsage;
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? 0 : tlmhost::cli::kExitUsage;
    }
    return exit_status;
}
