// tlmhost table --module PATH: the module's instruction table.
#include "commands.h"

#include <CLI/CLI.hpp>

#include <cstdio>

namespace tlmhost::cli {

namespace {

// Loads the module and prints each instruction, its parameters indented below it, then the
// instruction count. Nothing is installed, so no host or data table is needed; a failed load has
// already printed its reason.
int run_table(const std::string& module_path) {
    std::unique_ptr<Module> module = load_module(module_path);
    if (module == nullptr) {
        return kExitError;
    }
    for (const Instruction& in : module->instructions()) {
        // The widths pad but never cut: a name over 16 characters shifts the rest of its line. 0
        // also takes the plural, "0 parameters".
        std::printf("%-16s %-32s type %u, %u parameter%s (%u optional)\n", in.name.c_str(),
                    in.description.c_str(), in.type, in.numargs, in.numargs == 1 ? "" : "s",
                    in.numoptionalargs);
        for (const PARMDEF& p : in.params) {
            std::printf("    %-9s argtype %u, len %u\n", parameter_name(p).c_str(), p.prm_argtype,
                        p.prm_len);
        }
    }
    std::printf("%zu instruction%s\n", module->instructions().size(),
                module->instructions().size() == 1 ? "" : "s");
    return kExitOk;
}

} // namespace

void add_table_command(CLI::App& app, int& exit_status) {
    // Shared with the callback, since the option's reference to the string is used after this
    // function returns.
    auto module_path = std::make_shared<std::string>();
    CLI::App* sub = app.add_subcommand("table", "print the module's instruction table");
    sub->add_option("--module", *module_path, "the module file")->required()->type_name("FILE");
    sub->callback([module_path, &exit_status] { exit_status = run_table(*module_path); });
}

} // namespace tlmhost::cli
