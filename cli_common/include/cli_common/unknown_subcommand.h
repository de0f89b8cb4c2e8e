// What tlmhost and snaplog share on the command line: the answer to a first
// argument that names no subcommand. Header only: each program brings its own
// CLI11 (the Windows build makes it a target of its own).
#pragma once

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace cli_common {

// When the first argument is no option and names no subcommand of `app`,
// prints on stderr that `program` has no such subcommand, then the list of
// subcommands with their descriptions and where to find their options, and
// returns true. Returns false, printing nothing, otherwise.
inline bool report_unknown_subcommand(const CLI::App& app, const char* program, int argc,
                                      char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        return false;
    }
    const std::string word = argv[1];
    const std::vector<const CLI::App*> subs = app.get_subcommands({});
    std::size_t width = 0;
    for (const CLI::App* sub : subs) {
        if (sub->check_name(word)) {
            return false;
        }
        width = std::max(width, sub->get_name().size());
    }
    std::fprintf(stderr, "%s: unknown subcommand \"%s\"; the subcommands are:\n", program,
                 word.c_str());
    for (const CLI::App* sub : subs) {
        std::fprintf(stderr, "  %-*s %s\n", static_cast<int>(width + 2), sub->get_name().c_str(),
                     sub->get_description().c_str());
    }
    std::fprintf(stderr, "Run %s SUBCOMMAND --help for its options.\n", program);
    return true;
}

} // namespace cli_common
