// The module's reading of its address list file, checked against the host
// stand-in's own reading of the same rules: an empty file gives 1002, any
// refused word 1020, and otherwise the log's columns are the file's words
// (folded to upper case) in order. Nothing may stay held after deinstall.
// A list in which the reading finds nothing dropped in silence is read as
// its text shows: the words are the file's runs of non-blank bytes.
#include "in_process_module.h"

#include "snaplog/reader.h"
#include "tlmhost/address_list.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

fuzz::InProcessModule& module() {
    static fuzz::InProcessModule m;
    return m;
}

// The words a reader of the file sees: runs of bytes other than white space
// (9 to 13, 32), in upper case.
std::vector<std::string> as_shown(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 9 && c <= 13) || c == ' ') {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
        } else {
            word += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : ch;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InProcessModule& m = module();
    m.begin_input();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    m.write_list(text);
    std::filesystem::remove("SNAPREC.BIN");

    tlmhost::ListContents list;
    std::string error;
    FUZZ_REQUIRE(tlmhost::read_address_list("plc/SNAPREC.LST", list, error), "%s", error.c_str());
    for (const tlmhost::ListHazard& h : list.hazards) {
        FUZZ_REQUIRE(h.line >= 1 && h.column >= 1 && !tlmhost::describe_hazard(h).empty(),
                     "hazard at %u:%u", h.line, h.column);
    }
    if (list.hazards.empty()) {
        std::vector<std::string> read;
        for (const tlmhost::ListWord& w : list.words) {
            read.push_back(w.text);
        }
        FUZZ_REQUIRE(read == as_shown(text), "words other than the text shows, and no hazard");
    }
    ERRCODE expected = 0;
    std::vector<std::string> columns;
    if (list.reads == 0) {
        expected = 1002;
    } else {
        for (const tlmhost::ListWord& w : list.words) {
            if (!tlmhost::check_list_word(m.host().table(), w).accepted) {
                expected = 1020;
            }
            columns.push_back(w.text);
        }
    }

    const ERRCODE ec = m.install();
    FUZZ_REQUIRE(ec == expected, "install gave %u, the list's rules give %u", ec, expected);
    if (ec == 0) {
        // Every address the parser accepts has storage in the table.
        const int16_t logged = m.snaprec();
        FUZZ_REQUIRE(logged == 0, "SNAPREC gave %d", logged);
    }
    m.deinstall();
    m.require_nothing_held();

    if (ec == 0) {
        const snaplog::Log log = snaplog::Log::open("SNAPREC.BIN");
        FUZZ_REQUIRE(log.readable() && log.check().empty(), "the new log is not sound");
        FUZZ_REQUIRE(log.columns().size() == columns.size(), "%zu columns, %zu words",
                     log.columns().size(), columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            FUZZ_REQUIRE(log.columns()[i].address() == columns[i], "column %zu", i);
        }
        FUZZ_REQUIRE(log.record_count() == 1, "%llu records",
                     static_cast<unsigned long long>(log.record_count()));
    }
    return 0;
}
