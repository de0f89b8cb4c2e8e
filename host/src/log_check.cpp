// What an install does to the file the module would log to, by the module's
// rule for opening a log: see log_check.h.
#include "tlmhost/log_check.h"

#include "platform.h"
#include "snaprec.h"
#include "tlmhost/address_notation.h"
#include "tlmhost/module_text.h"
#include "utf8_names/paths.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace tlmhost {

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed open never reaches fclose, and
// every early return of log_fate closes its file.
struct FileCloser {
    void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Succeeds only when all `size` bytes arrive. With an item size of 1 fread returns a count of
// bytes, so a read cut short by the end of the file shows as a mismatch; buf may then be partly
// filled.
bool read_at(std::FILE* fp, uint64_t offset, void* buf, size_t size) {
    return std::fseek(fp, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(buf, 1, size, fp) == size;
}

// The time word of the record at `offset`, 0 when it cannot be read.
uint32_t time_at(std::FILE* fp, uint64_t offset) {
    unsigned char bytes[4] = {};
    if (!read_at(fp, offset, bytes, sizeof bytes)) {
        return 0;
    }
    // Joined lowest byte first, whatever the host's byte order: 10 27 00 00 gives 0x2710, 10000.
    // The casts keep a top byte of 0x80 or more from being shifted into the sign of an int.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Counts the whole records of a log of `columns` columns and reads the times
// of the first and last; none when its address texts do not fit the file.
void count_records(std::FILE* fp, int32_t columns, LogFate& fate) {
    // The sign is tested first, since the cast would turn a negative count into a huge one. The
    // room in the file is divided rather than the count multiplied, so a wild count read from the
    // file cannot overflow.
    if (columns < 0 ||
        (fate.size - LOG_HEADER_SIZE) / ADDR_TEXT_SIZE < static_cast<uint64_t>(columns)) {
        return;
    }
    const auto prefix = static_cast<uint64_t>(log_prefix_size(columns));
    const auto reclen = static_cast<uint64_t>(record_size(columns));
    // The division drops a partly written last record: with a prefix of 100 bytes and records of
    // 12, a file of 130 bytes holds 2, and the last starts at 100 + 1 * 12 = 112.
    fate.records = (fate.size - prefix) / reclen;
    if (fate.records > 0) {
        fate.first_time = time_at(fp, prefix);
        fate.last_time = time_at(fp, prefix + (fate.records - 1) * reclen);
    }
}

// The module's test of the address texts that follow a matching header.
bool texts_match(std::FILE* fp, const std::vector<std::string>& texts) {
    for (size_t i = 0; i < texts.size(); ++i) {
        char stored[ADDR_TEXT_SIZE] = {};
        ADDRSTR listed{};
        // The copy stops one byte short of the zeroed buffer's end, so a terminator always
        // remains. strncmp stops there too: what a slot of the file holds after its terminator
        // does not count.
        std::memcpy(listed.astr, texts[i].data(), std::min(texts[i].size(), sizeof listed.astr - 1));
        if (!read_at(fp, LOG_HEADER_SIZE + i * ADDR_TEXT_SIZE, stored, sizeof stored) ||
            std::strncmp(listed.astr, stored, ADDR_TEXT_SIZE) != 0) {
            return false;
        }
    }
    return true;
}

std::string with_thousands(uint64_t n) {
    std::string digits = std::to_string(n);
    // Goes from the right, so that a comma put in does not move the places still to come: 1234567
    // becomes 1234,567 and then 1,234,567.
    for (size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

struct Civil {
    std::string day;  // 2026-12-24
    std::string time; // 06:00
};

// Takes seconds since 1970 and gives UTC, not local time. 108000 is one whole day and 21600 s:
// 1970-01-02, 06:00. Seconds past the minute are cut, not rounded.
Civil civil(uint32_t seconds) {
    using namespace std::chrono;
    const sys_seconds t{std::chrono::seconds{seconds}};
    const sys_days days = floor<std::chrono::days>(t);
    const year_month_day ymd{days};
    const hh_mm_ss<std::chrono::seconds> hms{t - days};
    char day[32];
    char time[32];
    std::snprintf(day, sizeof day, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    std::snprintf(time, sizeof time, "%02d:%02d", static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()));
    return {day, time};
}

// "1,000 records, 2026-12-24 06:00 to 14:00"; the second day is written
// only when it differs.
std::string records_text(const LogFate& fate) {
    std::string text =
        with_thousands(fate.records) + (fate.records == 1 ? " record" : " records");
    // Without records count_records read no times, so the text ends before any date.
    if (fate.records == 0) {
        return text;
    }
    const Civil first = civil(fate.first_time);
    const Civil last = civil(fate.last_time);
    text += ", " + first.day + " " + first.time;
    if (fate.records > 1) {
        text += " to " + (last.day == first.day ? last.time : last.day + " " + last.time);
    }
    return text;
}

} // namespace

// Walks the words as the module does and stops at the first it refuses. A later LOGFILE= replaces
// an earlier one: "LOGFILE=A LOGFILE=B" gives B, and a blank line keeps the default name. On
// false, `name` holds what was taken before the refused word.
bool log_file_of_command_line(const std::string& cmdline, std::string& name) {
    static constexpr std::string_view keyword = "LOGFILE=";
    name = "SNAPREC.BIN";
    size_t p = 0;
    for (;;) {
        p = cmdline.find_first_not_of(" \t", p);
        if (p == std::string::npos) {
            return true;
        }
        // The last word has no blank after it: find_first_of then gives npos, which min turns into
        // the end of the text.
        const size_t end = std::min(cmdline.find_first_of(" \t", p), cmdline.size());
        const std::string word = cmdline.substr(p, end - p);
        // The keyword test must come first: it fails for a word shorter than the keyword, so the
        // subtraction after it cannot wrap below zero.
        if (fold_upper(word.substr(0, keyword.size())) != keyword ||
            word.size() - keyword.size() >= FILENAME_SIZE) {
            return false;
        }
        name = word.substr(keyword.size());
        p = end;
    }
}

// Applies the same word rules as log_file_of_command_line, but gives the reason in words; an empty
// result means the module takes the line.
std::string command_line_refusal(const std::string& cmdline) {
    static constexpr std::string_view keyword = "LOGFILE=";
    std::string previous; // the argument before, when it named a log
    size_t p = 0;
    for (;;) {
        p = cmdline.find_first_not_of(" \t", p);
        if (p == std::string::npos) {
            return {};
        }
        const size_t end = std::min(cmdline.find_first_of(" \t", p), cmdline.size());
        const std::string word = cmdline.substr(p, end - p);
        if (fold_upper(word.substr(0, keyword.size())) != keyword) {
            // A refused word right after a LOGFILE= argument is taken for the rest of a name with
            // a blank in it: "LOGFILE=my log.bin" leaves "LOGFILE=my" in `previous` and "log.bin"
            // here.
            if (!previous.empty()) {
                const std::string name = previous.substr(keyword.size());
                return "the module ends a log name at a blank or tab: it takes " + previous +
                       " as the log " + (name.empty() ? "of no name" : "\"" + name + "\"") +
                       " and refuses \"" + word +
                       "\" as an argument of its own (1008); name the log without blanks";
            }
            return "the module takes only LOGFILE=NAME arguments and refuses \"" + word +
                   "\" (1008)";
        }
        if (word.size() - keyword.size() >= FILENAME_SIZE) {
            return "the log name of " + word.substr(0, 20) + "... is " +
                   std::to_string(word.size() - keyword.size()) +
                   " characters long: the module takes at most " +
                   std::to_string(FILENAME_SIZE - 1) + " and refuses it (1008)";
        }
        previous = word;
        p = end;
    }
}

// Judges a name before it is put into a command line; empty means it can be used.
std::string log_name_refusal(const std::string& name) {
    if (const size_t blank = name.find_first_of(" \t"); blank != std::string::npos) {
        return "the module ends a log name at a blank or tab: LOGFILE=" + name +
               " would log to \"" + name.substr(0, blank) + "\" and the module refuses the "
               "rest as an argument of its own (1008); name the log without blanks";
    }
    // The length is taken after conversion, because the module counts bytes of its own character
    // set: a letter of two bytes in UTF-8 may be one there. No value means that a character could
    // not be converted.
    const std::optional<std::string> text = module_text(name);
    if (text && text->size() >= FILENAME_SIZE) {
        return "the log name is " + std::to_string(text->size()) +
               " characters long: the module takes at most " + std::to_string(FILENAME_SIZE - 1) +
               " and refuses it (1008)";
    }
    if (!text) {
        return "the log name " + name + " holds a character that " + module_character_set() +
               " lacks, and the module takes its command line in it: name the log without it";
    }
    return {};
}

// Only reads the file. The tests run from the outside in (folder, size, opening, header, columns),
// and the first that settles the fate returns.
LogFate log_fate(const std::string& path, const std::vector<std::string>& texts) {
    LogFate fate;
    const std::filesystem::path native = platform::native_path(path);
    std::error_code ec;
    // Asked before file_size, which reports an error for a folder and would make it look like a
    // new log.
    if (std::filesystem::is_directory(native, ec)) {
        fate.kind = LogFate::Kind::Kept;
        fate.code = EC_LOG_CREATE;
        return fate;
    }
    const uintmax_t size = std::filesystem::file_size(native, ec);
    if (ec || size == 0) {
        return fate; // New
    }
    fate.size = size;
    // Set ahead of the next tests, so that their early returns only have to add the code the
    // install fails with.
    fate.kind = LogFate::Kind::Kept;
    const File fp(utf8_names::open_file(native, "rb"));
    if (fp == nullptr || size > static_cast<uint64_t>(LOG_SIZE_LIMIT)) {
        fate.code = EC_LOG_OPEN;
        return fate;
    }
    LOGHEAD head{};
    if (!read_at(fp.get(), 0, &head, sizeof head)) {
        fate.code = EC_LOG_HEADER;
        return fate;
    }
    if (std::strncmp(head.fstats.type, LOG_IDENTITY, sizeof LOG_IDENTITY) != 0 ||
        head.fstats.version != LOG_VERSION || head.type != LOG_TYPE) {
        fate.kind = LogFate::Kind::NotALog;
        return fate;
    }
    // Counted by the column count in the file's own header, not the list's, so that the records of
    // another list's log are known before it is replaced.
    count_records(fp.get(), head.nitems, fate);
    const auto columns = static_cast<int32_t>(texts.size());
    // The cheap tests come first; the texts are read only when the column count agrees and the
    // file is long enough to hold them. One differing address is enough for Replaces.
    const bool accepted = head.nitems == columns && size >= static_cast<uint64_t>(log_prefix_size(columns)) &&
                          texts_match(fp.get(), texts);
    fate.kind = accepted ? LogFate::Kind::Appends : LogFate::Kind::Replaces;
    return fate;
}

// Replacing a log without records loses nothing, and Appends and Kept leave the contents in place.
bool loses_data(const LogFate& fate) {
    return fate.kind == LogFate::Kind::NotALog ||
           (fate.kind == LogFate::Kind::Replaces && fate.records > 0);
}

std::string describe_log_fate(const LogFate& fate, const std::string& name) {
    using Kind = LogFate::Kind;
    switch (fate.kind) {
    case Kind::New:
        return name + ": no log yet: installing this list makes a new one";
    case Kind::Appends:
        return name + " is this list's log (" + records_text(fate) +
               "): installing this list appends to it";
    case Kind::Replaces:
        if (fate.records == 0) {
            return "installing this list replaces " + name +
                   ", a log of another list that holds no records";
        }
        return "installing this list replaces " + name + " (" + records_text(fate) +
               "): copy it first";
    case Kind::NotALog:
        return name + " is not a log: the module would overwrite it";
    case Kind::Kept:
        if (fate.code == EC_LOG_CREATE) {
            return name + " is a folder: the install fails with 1003";
        }
        if (fate.code == EC_LOG_HEADER) {
            return name + " holds " + std::to_string(fate.size) +
                   " bytes, too few for a log header: the install fails with 1005 and the "
                   "file stays";
        }
        // The two causes share one code, so the stored size tells them apart.
        return name + (fate.size > static_cast<uint64_t>(LOG_SIZE_LIMIT)
                           ? " is 2 GiB or larger"
                           : " cannot be opened") +
               ": the install fails with 1004 and the file stays";
    }
    return {};
}

} // namespace tlmhost
