// tlmhost check-list FILE [--table SPEC]: reads an address list the way the
// module reads it and tells, word by word, what the host makes of it; then
// each place where the module drops something without a word (FILE:LINE:COL),
// the addresses listed twice, and what installing the list does to the log
// (--log, by default SNAPREC.BIN of the current folder when there is one).
// Exit 1 when a word is refused, something is dropped, the module cannot take
// the log's name (a blank, a character beyond its code page), or the install
// would replace a log that holds records or a file that is not a log.
#include "commands.h"
#include "tlmhost/address_list.h"
#include "tlmhost/log_check.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <tuple>

namespace tlmhost::cli {

namespace {

struct CheckListOptions {
    std::string file;
    std::string table;
    std::string log; // empty: SNAPREC.BIN, when the current folder has one
};

// The address a word names, bit included: two words of one key log the same
// column.
using AddressKey = std::tuple<int, int, int, int, int>;

AddressKey key_of(const BINADDR& a) {
    // Copies: a packed record's fields may not be bound to references.
    return {static_cast<int>(a.section), static_cast<int>(a.file), static_cast<int>(a.element),
            static_cast<int>(a.word), static_cast<int>(a.bit)};
}

// Tells what installing the list does to the log; true when that loses data
// or the install fails on it.
bool check_log(const std::string& given, const std::vector<ListWord>& words) {
    std::string name = given;
    if (name.empty()) {
        name = "SNAPREC.BIN";
        std::error_code ec;
        if (!std::filesystem::exists(name, ec)) {
            return false;
        }
    }
    std::vector<std::string> texts;
    for (const ListWord& w : words) {
        texts.push_back(w.text);
    }
    const LogFate fate = log_fate(name, texts);
    std::printf("%s\n", describe_log_fate(fate, name).c_str());
    return loses_data(fate) || fate.kind == LogFate::Kind::Kept;
}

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
    if (list.utf16) {
        std::printf("%s: %s\n", options.file.c_str(), utf16_list_text().c_str());
        return kExitRefused;
    }
    size_t refused = 0;
    std::map<AddressKey, const ListWord*> seen;
    std::vector<std::string> twice;
    for (const ListWord& word : list.words) {
        const CheckedWord c = check_list_word(table, word);
        std::printf("%5u  %-14s ", word.line, word.text.c_str());
        if (!c.accepted) {
            ++refused;
            std::printf("refused: %s\n", c.reason.c_str());
            continue;
        }
        const auto [first, fresh] = seen.emplace(key_of(c.addr), &word);
        if (!fresh) {
            const ListWord& earlier = *first->second;
            twice.push_back(options.file + ":" + std::to_string(word.line) + ":" +
                            std::to_string(word.column) + ": warning: " + word.text +
                            (earlier.text == word.text ? " is listed again"
                                                       : " is the same address as " + earlier.text) +
                            " (line " + std::to_string(earlier.line) +
                            "): the log gets the same column twice");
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
    for (const std::string& line : twice) {
        std::printf("%s\n", line.c_str());
    }
    if (!list.hazards.empty()) {
        std::printf("%zu problem%s above: the module logs other columns than the file shows, "
                    "and says nothing about it\n",
                    list.hazards.size(), list.hazards.size() == 1 ? "" : "s");
    }
    // A name the module cannot take fails the install at its command line;
    // a refused word fails it before the log is opened.
    const std::string bad_name = options.log.empty() ? "" : log_name_refusal(options.log);
    if (!bad_name.empty()) {
        std::printf("--log %s: %s\n", options.log.c_str(), bad_name.c_str());
    }
    const bool log_at_risk =
        !bad_name.empty() || (refused == 0 && check_log(options.log, list.words));
    return refused == 0 && list.hazards.empty() && !log_at_risk ? kExitOk : kExitRefused;
}

} // namespace

void add_check_list_command(CLI::App& app, int& exit_status) {
    auto options = std::make_shared<CheckListOptions>();
    CLI::App* sub = app.add_subcommand(
        "check-list", "check an address list file (SNAPREC.LST) against the data table");
    sub->add_option("file", options->file, "the address list file")->required()->type_name("");
    sub->add_option("--table", options->table, kTableOptionHelp)->type_name("SPEC");
    sub->add_option("--log", options->log,
                    "the log the module would open: tells whether installing this list appends "
                    "to it or replaces it (default: SNAPREC.BIN in the current folder, when "
                    "there is one)")
        ->type_name("LOG");
    sub->callback([options, &exit_status] { exit_status = run_check_list(*options); });
}

} // namespace tlmhost::cli
