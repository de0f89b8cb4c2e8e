// Telling a user which option a mistyped one was meant to be, for programs
// built on CLI11: "snaplog: unknown option --colums; did you mean --columns?".
#pragma once

#include "cli_common/nearest_name.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace cli_common {

// After a parse that CLI11 ended with an error (left-over arguments, or a
// required option missing because it was mistyped): one line on stderr for
// each left-over argument that looks like an option, naming the nearest
// option of the subcommand it was given to (the innermost one parsed) when
// one is near. True when it printed a line; false leaves CLI11's own message
// to be printed.
inline bool report_unknown_options(CLI::App& app, const std::string& program) {
    CLI::App* sub = &app;
    while (!sub->get_subcommands().empty()) {
        sub = sub->get_subcommands().front();
    }
    std::vector<std::string> names;
    for (const CLI::Option* option : sub->get_options()) {
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) {
            names.push_back("-" + name);
        }
    }
    bool printed = false;
    for (const std::string& arg : app.remaining(true)) {
        if (arg.size() < 2 || arg[0] != '-') {
            continue;
        }
        const std::string word = arg.substr(0, arg.find('='));
        const std::string near = nearest_name(word, names);
        std::fprintf(stderr, "%s: unknown option %s%s\n", program.c_str(), word.c_str(),
                     near.empty() ? "" : ("; did you mean " + near + "?").c_str());
        printed = true;
    }
    if (printed) {
        std::fprintf(stderr, "Run %s%s --help for the options.\n", program.c_str(),
                     sub == &app ? "" : (" " + sub->get_name()).c_str());
    }
    return printed;
}

} // namespace cli_common
