// tlmhost check-list FILE [--table SPEC]: reads an address list the way the
// module reads it and tells, word by word, what the host makes of it; then
// each place where the module drops something without a word (FILE:LINE:COL).
// Exit 1 when a word is refused or something is dropped.
#include "commands.h"
#include "tlmhost/address_list.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

namespace tlmhost::cli {

namespace {

struct CheckListOptions {
    std::string file;
    std::string table;
};

int run_check_list(const CheckListOptions& options) {
    DataTable table;
    if (!configure_table(table, options.table)) {
        return kExitError;
    }
    ListContents list;
    std::string error;
    if (!read_address_list(options.file, list, error)) {
        std::cerr << "tlmhost: " << error << '\n';
        return kExitError;
    }
    if (list.reads == 0) {
        std::printf("%s: empty: the module refuses it (1002)\n", options.file.c_str());
        return kExitRefused;
    }
    size_t refused = 0;
    for (const ListWord& word : list.words) {
        const CheckedWord c = check_list_word(table, word);
        std::printf("%5u  %-14s ", word.line, word.text.c_str());
        if (!c.accepted) {
            ++refused;
            std::printf("refused: %s\n", c.reason.c_str());
            continue;
        }
        std::printf("%c %-8s file %-3d element %-5d word %d", section_prefix(c.addr.section),
                    section_name(c.addr.section).c_str(), c.addr.file, c.addr.element, c.addr.word);
        if (c.addr.bit >= 0) {
            std::printf("  bit %d", c.addr.bit);
        }
        std::printf("\n");
    }
    for (const ListHazard& h : list.hazards) {
        std::printf("%s:%u:%u: %s\n", options.file.c_str(), h.line, h.column,
                    describe_hazard(h).c_str());
    }
    if (list.words.empty()) {
        std::printf("%s: no addresses: each record holds the time only\n", options.file.c_str());
    } else {
        std::printf("%zu word%s, %zu refused\n", list.words.size(),
                    list.words.size() == 1 ? "" : "s", refused);
    }
    if (!list.hazards.empty()) {
        std::printf("%zu problem%s above: the module logs other columns than the file shows, "
                    "and says nothing about it\n",
                    list.hazards.size(), list.hazards.size() == 1 ? "" : "s");
    }
    return refused == 0 && list.hazards.empty() ? kExitOk : kExitRefused;
}

} // namespace

void add_check_list_command(CLI::App& app, int& exit_status) {
    auto options = std::make_shared<CheckListOptions>();
    CLI::App* sub = app.add_subcommand(
        "check-list", "check an address list file (SNAPREC.LST) against the data table");
    sub->add_option("file", options->file, "the address list file")->required();
    sub->add_option("--table", options->table, kTableOptionHelp);
    sub->callback([options, &exit_status] { exit_status = run_check_list(*options); });
}

} // namespace tlmhost::cli
