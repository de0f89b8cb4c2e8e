// tlmhost: the host stand-in on the command line. Each subcommand lives in
// its own unit (cmd_*.cpp) and registers itself here.
#include "commands.h"

#include "cli_support/unknown_option.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A first argument that is no option and names no subcommand: named as
// unknown, with the list of subcommands. True when it printed that.
bool report_unknown_subcommand(const CLI::App& app, int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        return false;
    }
    const std::string word = argv[1];
    const std::vector<const CLI::App*> subs = app.get_subcommands({});
    for (const CLI::App* sub : subs) {
        if (sub->check_name(word)) {
            return false;
        }
    }
    std::fprintf(stderr, "tlmhost: unknown subcommand \"%s\"; the subcommands are:\n",
                 word.c_str());
    for (const CLI::App* sub : subs) {
        std::fprintf(stderr, "  %-12s %s\n", sub->get_name().c_str(),
                     sub->get_description().c_str());
    }
    std::fprintf(stderr, "Run tlmhost SUBCOMMAND --help for its options.\n");
    return true;
}

} // namespace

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
    if (report_unknown_subcommand(app, argc, argv)) {
        return tlmhost::cli::kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ExtrasError& e) {
        if (!cli_support::report_unknown_options(app, "tlmhost")) {
            app.exit(e);
        }
        return tlmhost::cli::kExitUsage;
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? 0 : tlmhost::cli::kExitUsage;
    }
    return exit_status;
}
