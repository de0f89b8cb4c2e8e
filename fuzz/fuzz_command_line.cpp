// The module's command line: arguments separated by blanks and tabs, each
// LOGFILE= (any case) and a name that fits the name buffer; the last name
// wins, and the first other argument gives 1008 after the names before it
// have taken effect. Checked against that rule written out here; and
// tlmhost's own reading of the line (the log it names, why the module
// refuses it) against the module.
#include "in_process_module.h"
#include "tlmhost/log_check.h"

#include "snaprec.h"

#include <cstring>
#include <string>

namespace {

bool is_separator(char c) {
    return c == ' ' || c == '\t';
}

bool starts_with_keyword(std::string_view arg) {
    static constexpr std::string_view keyword = "LOGFILE=";
    if (arg.size() < keyword.size()) {
        return false;
    }
    for (size_t i = 0; i < keyword.size(); ++i) {
        const char c = arg[i] >= 'a' && arg[i] <= 'z' ? static_cast<char>(arg[i] - 32) : arg[i];
        if (c != keyword[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::InProcessModule m; // a host for the module's console line
    m.begin_input();
    __vp_dispatch = tlmhost::Host::entry();

    // The command line is a NUL-terminated text: it ends at the first NUL.
    const std::string line(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
    std::string name = "SNAPREC.BIN";
    ERRCODE expected = 0;
    for (size_t at = 0; at < line.size();) {
        if (is_separator(line[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < line.size() && !is_separator(line[end])) {
            ++end;
        }
        const std::string_view arg(line.data() + at, end - at);
        if (!starts_with_keyword(arg) || arg.size() - 8 >= FILENAME_SIZE) {
            expected = 1008;
            break;
        }
        name = arg.substr(8);
        at = end;
    }

    std::strcpy(FnLogFile, "SNAPREC.BIN");
    const ERRCODE ec = CommandLine(line.c_str());
    FUZZ_REQUIRE(ec == expected, "CommandLine gave %u, the rule gives %u", ec, expected);
    FUZZ_REQUIRE(strnlen(FnLogFile, FILENAME_SIZE) < FILENAME_SIZE, "FnLogFile not terminated");
    FUZZ_REQUIRE(name == FnLogFile, "FnLogFile is \"%s\", the rule gives \"%s\"", FnLogFile,
                 name.c_str());

    std::string named;
    const bool taken = tlmhost::log_file_of_command_line(line, named);
    FUZZ_REQUIRE(taken == (ec == 0), "tlmhost takes the line: %d, the module gives %u", taken, ec);
    FUZZ_REQUIRE(!taken || named == FnLogFile, "tlmhost names the log \"%s\", the module \"%s\"",
                 named.c_str(), FnLogFile);
    const std::string why = tlmhost::command_line_refusal(line);
    FUZZ_REQUIRE(why.empty() == (ec == 0), "tlmhost's reason \"%s\" for the module's %u",
                 why.c_str(), ec);
    return 0;
}
