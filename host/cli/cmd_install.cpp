// tlmhost install --module PATH [--path P] [--cmdline TEXT] [--table SPEC]
// [--replace-log] [--allow-fewer-columns]: installs the module, shows its
// console, deinstalls it. Exit 1 when the install fails or logs fewer columns
// than the list has words.
#include "commands.h"
#include "tlmhost/host.h"

#include <CLI/CLI.hpp>


namespace tlmhost::cli {

namespace {

int run_install(const InstallRequest& options) {
    Host host;
    std::unique_ptr<Module> module = prepare(host, options.table, options.module);
    if (module == nullptr) {
        return kExitError;
    }
    return send_install(host, *module, options, true);
}

} // namespace

void add_install_command(CLI::App& app, int& exit_status) {
    auto options = std::make_shared<InstallRequest>();
    CLI::App* sub =
        app.add_subcommand("install", "install the module, show its console lines, deinstall it");
    sub->add_option("--module", options->module, "the module file")->required()->type_name("FILE");
    sub->add_option("--path", options->path,
                    "the module path sent with the install request (default: the module file's "
                    "absolute path, with backslashes as the host writes it)")
        ->type_name("PATH");
    add_cmdline_option(*sub, options->cmdline);
    add_install_choices(*sub, options->choices);
    sub->add_option("--table", options->table, kTableOptionHelp)->type_name("SPEC");
    sub->callback([options, &exit_status] { exit_status = run_install(*options); });
}

} // namespace tlmhost::cli
