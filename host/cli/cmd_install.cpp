// tlmhost install --module PATH [--path P] [--cmdline TEXT] [--table SPEC]
// [--replace-log] [--allow-fewer-columns]: installs the module, shows its
// console, deinstalls it. Exit 1 when the install fails or logs fewer columns
// than the list has words.
#include "commands.h"
#include "tlmhost/host.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace tlmhost::cli {

namespace {

struct InstallOptions {
    std::string module;
    std::string path; // empty: the module's absolute path
    std::string cmdline;
    std::string table;
    InstallChoices choices;
};

int run_install(const InstallOptions& options) {
    Host host;
    std::unique_ptr<Module> module = prepare(host, options.table, options.module);
    if (module == nullptr) {
        return kExitError;
    }
    host.set_echo(&std::cout);
    PlannedInstall plan;
    const int planned = plan_install(host.table(), options.path, options.module, options.cmdline,
                                     options.table, options.choices, plan);
    if (planned != kExitOk) {
        return planned;
    }
    const uint64_t parsed = host.calls(SLOT_HlpAddressParse);
    const ERRCODE result = module->install(plan.sent.path, plan.sent.cmdline);
    const uint64_t columns = host.calls(SLOT_HlpAddressParse) - parsed;
    module->deinstall();
    std::cout << std::endl;
    if (result != 0) {
        report_install_failure(result, plan);
        return kExitRefused;
    }
    return check_columns(plan.preview, columns, options.choices.allow_fewer_columns) ? kExitOk
                                                                                     : kExitRefused;
}

} // namespace

void add_install_command(CLI::App& app, int& exit_status) {
    auto options = std::make_shared<InstallOptions>();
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
