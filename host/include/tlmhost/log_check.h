// What installing an address list does to the file the module would log to:
// the module appends to a log whose header and address texts match the list,
// makes a new one where there is no file (or an empty one), fails the
// install on a file it cannot read as a header, and replaces anything else
// without a word. The rule here is the module's own (its header layout and
// constants from snaprec.h); what this adds is what the replaced file held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tlmhost {

struct LogFate {
    enum class Kind {
        New,      // no file of that name, or an empty one: a new log is made
        Appends,  // this list's log: records are appended to it
        Replaces, // a log of another list (or one cut short in its address texts)
        NotALog,  // another first 8 bytes, version or log type: overwritten
        Kept,     // the install fails with `code` and the file stays as it is
    };
    Kind kind = Kind::New;
    uint64_t size = 0;      // bytes
    uint64_t records = 0;   // whole records of the file's own layout (Appends, Replaces)
    uint32_t first_time = 0; // seconds since 1970 UTC of the first and last whole
    uint32_t last_time = 0;  // record, when records > 0
    unsigned code = 0;       // Kept: 1003 (a folder), 1004 (unreadable, 2 GiB or more), 1005
};

// The log file the module opens for this command line: the last LOGFILE=
// name, or SNAPREC.BIN. False when the module refuses the command line
// (an argument other than LOGFILE=, or a name of 260 characters or more):
// the install then opens no log.
bool log_file_of_command_line(const std::string& cmdline, std::string& name);

// Why the module refuses this command line (1008), in one line; empty when it
// takes it. A name ends at the first blank or tab, so "LOGFILE=Messung
// März.BIN" is the log Messung and the argument März.BIN, which the module
// refuses: the line then says so.
std::string command_line_refusal(const std::string& cmdline);

// Why the module cannot log to a file of this name (UTF-8 text), in one line;
// empty when it can. The module takes its log name from its command line,
// which ends a name at a blank or tab; and as 8-bit text (module_text.h).
std::string log_name_refusal(const std::string& name);

// What installing a list of these address texts (upper case, as the module
// keeps them) does to the file `path` (UTF-8 text, written as the module
// writes names: backslashes separate directories).
// Never fails: a file that cannot be read is Kept with 1004.
LogFate log_fate(const std::string& path, const std::vector<std::string>& texts);

// True when the install loses data: a log of another list that holds
// records, or a file that is not a log.
bool loses_data(const LogFate& fate);

// One line telling what the install does to the file, shown as `name`, e.g.
// "installing this list replaces SNAPREC.BIN (1,000 records, 2026-12-24
// 06:00 to 14:00): copy it first". Times are UTC.
std::string describe_log_fate(const LogFate& fate, const std::string& name);

} // namespace tlmhost
