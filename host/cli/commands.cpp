// The helpers that the subcommands share (declared in commands.h).
#include "commands.h"

#include "tlmhost/address_notation.h"
#include "tlmhost/log_check.h"
#include "tlmhost/module_text.h"
#include "utf8_names/paths.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace tlmhost::cli {

// Takes an install from command-line text to a checked result, and holds the option validators the
// subcommands use. Before the module is called, plan_install converts the path and command line to
// the module's character set, reads the same address list the module would read, and refuses an
// install that would lose columns or log data. send_install then runs the real install, counts the
// columns it made and compares them with the list again. PlannedInstall carries the sent texts and
// the preview between these steps, so later messages speak of the same list and log. Reasons go to
// stderr, and the return value says whether to go on.
const char* const kTableOptionHelp =
    "more data-table files, e.g. N10:100,F20:50,B13:16 (prefix, file number, element count); "
    "the default table is O0 I1 S2 B3 (64 each), T4 C5 (32), R6 (16), N7 (256), F8 (128)";

// A directory is caught first to give it a message of its own. A path that does not exist makes
// is_directory false and goes on to Module::load, which supplies the error text.
std::unique_ptr<Module> load_module(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(utf8_names::path_from_text(path), ec)) {
        std::cerr << "tlmhost: " << path << ": is a directory, not a module file\n";
        return nullptr;
    }
    std::string error;
    std::unique_ptr<Module> module = Module::load(path, error);
    if (module == nullptr) {
        std::cerr << "tlmhost: " << error << '\n';
    }
    return module;
}

// Only std::invalid_argument becomes a message and false; any other exception passes through to
// the caller.
bool configure_table(DataTable& table, const std::string& spec) {
    try {
        table.configure(fold_upper(spec));
        return true;
    } catch (const std::invalid_argument& e) {
        std::cerr << "tlmhost: " << e.what() << '\n';
        return false;
    }
}

// A null result has its reason on stderr already, from whichever of the two steps failed, so
// callers only need to return kExitError.
std::unique_ptr<Module> prepare(Host& host, const std::string& table_spec,
                                const std::string& module_path) {
    if (!configure_table(host.table(), table_spec)) {
        return nullptr;
    }
    return load_module(module_path);
}

// A given path is sent as typed; only the one derived from the module file is made absolute and
// passed through host_path.
std::string install_path(const std::string& path, const std::string& module_file) {
    if (!path.empty()) {
        return path;
    }
    std::error_code ec;
    return host_path(utf8_names::path_text(
        std::filesystem::absolute(utf8_names::path_from_text(module_file), ec)));
}

// Both texts are converted before out is written, so a failure leaves out as it was.
int module_install_texts(const std::string& sent_path, bool path_given, const std::string& cmdline,
                         InstallTexts& out) {
    const std::optional<std::string> path = module_text(sent_path);
    if (!path) {
        std::cerr << "tlmhost: the module path " << sent_path << " holds a character that "
                  << module_character_set() << " lacks, and the module takes its path in it: "
                  << (path_given ? "send a path without it with --path"
                                 : "put the module in a folder whose name has none (or send "
                                   "another path with --path)")
                  << '\n';
        // A path the user typed is a command-line mistake; one derived from where the module lies
        // is not, and gets the general error status.
        return path_given ? kExitUsage : kExitError;
    }
    const std::optional<std::string> line = module_text(cmdline);
    if (!line) {
        std::cerr << "tlmhost: --cmdline " << cmdline << " holds a character that "
                  << module_character_set()
                  << " lacks, and the module takes its command line in it: name the log "
                     "without it\n";
        return kExitUsage;
    }
    out.path = *path;
    out.cmdline = *line;
    return kExitOk;
}

namespace {

// The list file name the module makes from the path it is sent (8-bit
// text): the path up to its last backslash (of its first 258 characters),
// then SNAPREC.LST; as UTF-8, written as this system names files.
std::string list_file_of(const std::string& sent_path) {
    // The cut comes before the search: a backslash beyond the first 258 characters must not count
    // as the last one.
    const std::string path = sent_path.substr(0, 258);
    // For plc\snaprec.tlm the last backslash is at 3, so the first 4 characters stay and the name
    // is plc\SNAPREC.LST. Without a backslash the name has no folder and is looked for in the
    // current one.
    const size_t slash = path.rfind('\\');
    std::string name = text_of_module(
        ((slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "SNAPREC.LST").c_str());
#if !defined(_WIN32)
    // Done after the conversion to UTF-8, where a backslash byte is never part of a longer
    // character; in some 8-bit code pages it can be.
    for (char& c : name) {
        if (c == '\\') {
            c = '/';
        }
    }
#endif
    return name;
}

} // namespace

// Works out from the files alone what the install would do; the module is not called. sent must be
// the converted texts, since the list and log names are derived from what the module itself
// receives.
InstallPreview preview_install(const DataTable& table, const InstallTexts& sent,
                               const std::string& table_spec) {
    InstallPreview preview;
    preview.table_spec = table_spec;
    preview.list_file = list_file_of(sent.path);
    std::string error;
    preview.list_read = read_address_list(preview.list_file, preview.list, error);
    // A list file that is empty counts as refused, while one that was read but holds no words
    // stays accepted and gives records with the time only.
    preview.words_accepted = preview.list_read && preview.list.reads > 0;
    for (const ListWord& word : preview.list.words) {
        // One refused word settles it: the && then skips the check for the words after it.
        preview.words_accepted = preview.words_accepted && check_list_word(table, word).accepted;
    }
    std::string log_file;
    // When the command line yields no log name, log_file stays empty, which install_keeps_data and
    // report_install_failure both take as no log to look at.
    if (log_file_of_command_line(sent.cmdline, log_file)) {
        preview.log_file = text_of_module(log_file.c_str());
    }
    return preview;
}

namespace {

// Repeats the table spec, so that the suggested command judges the words by the same data table as
// this install.
std::string check_list_command(const InstallPreview& preview) {
    return "tlmhost check-list " + preview.list_file +
           (preview.table_spec.empty() ? "" : " --table " + preview.table_spec);
}

} // namespace

// True means the install may go ahead, not that the log survives: with replace set, the loss is
// still described on stderr first.
bool install_keeps_data(const InstallPreview& preview, bool replace) {
    // Where the install fails before it opens the log, the log is safe.
    if (!preview.words_accepted || preview.log_file.empty()) {
        return true;
    }
    std::vector<std::string> texts;
    for (const ListWord& word : preview.list.words) {
        texts.push_back(word.text);
    }
    const LogFate fate = log_fate(preview.log_file, texts);
    if (!loses_data(fate)) {
        return true;
    }
    std::cerr << "tlmhost: " << describe_log_fate(fate, preview.log_file) << '\n';
    if (replace) {
        std::cerr << "tlmhost: --replace-log given: the module replaces it\n";
        return true;
    }
    std::cerr << "tlmhost: nothing installed: copy the file away first, or give --replace-log "
                 "to let the module replace it\n";
    return false;
}

namespace {

// The module makes one column of each word it reads: fewer than the list
// shows when it drops some in silence (UTF-16, a stop byte).
bool loses_columns(const InstallPreview& preview) {
    return preview.list_read && preview.words_accepted &&
           preview.list.words.size() < preview.list.written_words;
}

std::string columns_text(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " column" : " columns");
}

std::string words_text(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " word" : " words");
}

} // namespace

// The UTF-16 notice is printed even when fewer columns are allowed. It already gives the cause, so
// the refusal below adds the check-list hint only for other lists.
bool install_keeps_columns(const InstallPreview& preview, bool allow_fewer) {
    if (preview.list_read && preview.list.utf16) {
        std::cerr << "tlmhost: " << preview.list_file << ": " << utf16_list_text() << '\n';
    }
    if (!loses_columns(preview) || allow_fewer) {
        return true;
    }
    std::cerr << "tlmhost: the module would install with "
              << columns_text(preview.list.words.size()) << ", but " << preview.list_file
              << " holds " << words_text(preview.list.written_words);
    if (!preview.list.utf16) {
        std::cerr << ": see why with " << check_list_command(preview);
    }
    std::cerr << "\ntlmhost: nothing installed: mend the list, or give --allow-fewer-columns to "
                 "install it so\n";
    return false;
}

int plan_install(const DataTable& table, const std::string& path, const std::string& module_file,
                 const std::string& cmdline, const std::string& table_spec,
                 const InstallChoices& choices, PlannedInstall& out) {
    const int status = module_install_texts(install_path(path, module_file), !path.empty(),
                                            cmdline, out.sent);
    if (status != kExitOk) {
        return status;
    }
    out.preview = preview_install(table, out.sent, table_spec);
    if (!install_keeps_columns(out.preview, choices.allow_fewer_columns)) {
        return kExitRefused;
    }
    return install_keeps_data(out.preview, choices.replace_log) ? kExitOk : kExitRefused;
}

// With deinstall_at_once false, kExitOk leaves the module installed and the caller must deinstall
// it.
int send_install(Host& host, Module& module, const InstallRequest& request,
                 bool deinstall_at_once) {
    host.set_echo(&std::cout);
    PlannedInstall plan;
    const int planned = plan_install(host.table(), request.path, request.module, request.cmdline,
                                     request.table, request.choices, plan);
    if (planned != kExitOk) {
        return planned;
    }
    // The host's counter runs on, so the difference around the install is what counts: 12 before
    // and 16 after means 4 columns.
    const uint64_t parsed = host.calls(SLOT_HlpAddressParse);
    const ERRCODE result = module.install(plan.sent.path, plan.sent.cmdline);
    const uint64_t columns = host.calls(SLOT_HlpAddressParse) - parsed;
    // Runs whatever the install returned, and before the line break, so the module's console lines
    // stay together.
    if (deinstall_at_once) {
        module.deinstall();
    }
    std::cout << std::endl;
    if (result != 0) {
        report_install_failure(result, plan);
        return kExitRefused;
    }
    // The plan compared the list as tlmhost reads it; this compares the columns the module really
    // made.
    if (!check_columns(plan.preview, columns, request.choices.allow_fewer_columns)) {
        // When deinstall_at_once is set, the module was deinstalled above and must not be
        // deinstalled a second time.
        if (!deinstall_at_once) {
            module.deinstall();
            std::cout << std::endl;
        }
        return kExitRefused;
    }
    return kExitOk;
}

// False obliges the caller to have the module deinstalled, since the message already says so;
// send_install does it before or right after this call. Without a list that could be read there is
// no word count to compare with, so the result is true.
bool check_columns(const InstallPreview& preview, uint64_t columns, bool allow_fewer) {
    if (!preview.list_read) {
        return true;
    }
    const size_t words = preview.list.written_words;
    // Tested before the general comparison, where 0 >= 0 would pass without the warning.
    if (columns == 0 && words == 0) {
        std::cerr << "tlmhost: warning: the module installed with 0 columns: "
                  << preview.list_file << " lists no address, so each record holds the time "
                  << "alone\n";
        return true;
    }
    // With 3 columns for 5 written words this fails, and allow_fewer decides whether the message
    // is a warning or a refusal.
    if (columns >= words) {
        return true;
    }
    std::cerr << "tlmhost: " << (allow_fewer ? "warning: " : "") << "the module installed with "
              << columns_text(columns) << ", but " << preview.list_file << " holds "
              << words_text(words) << ": see why with " << check_list_command(preview) << '\n';
    if (allow_fewer) {
        return true;
    }
    std::cerr << "tlmhost: deinstalled: give --allow-fewer-columns to log with fewer columns\n";
    return false;
}

// The flags write straight into choices, which must outlive the parsing.
void add_install_choices(CLI::App& sub, InstallChoices& choices) {
    sub.add_flag("--replace-log", choices.replace_log,
                 "let the install replace a log of another list, or a file that is not a log "
                 "(without it, tlmhost installs nothing then and says so)");
    sub.add_flag("--allow-fewer-columns", choices.allow_fewer_columns,
                 "install a list of which the module logs fewer columns than it has words "
                 "(without it, tlmhost installs nothing then, or deinstalls, and exits 1)");
}

void add_cmdline_option(CLI::App& sub, std::string& cmdline) {
    sub.add_option_function<std::vector<std::string>>(
           "--cmdline",
           [&cmdline](const std::vector<std::string>& texts) {
               // TakeAll below hands over every text given, so a repeated --cmdline can be refused
               // here; a policy that keeps one text would drop the others in silence.
               if (texts.size() > 1) {
                   throw CLI::ValidationError(
                       "--cmdline", "given " + std::to_string(texts.size()) +
                                        " times: give the module's whole command line once, "
                                        "its arguments in one quoted text, e.g. --cmdline "
                                        "\"LOGFILE=A.BIN LOGFILE=B.BIN\"");
               }
               cmdline = texts.empty() ? std::string() : texts.front();
           },
           "the module's command line, e.g. LOGFILE=X.BIN (several arguments in one quoted "
           "text)")
        ->type_name("TEXT")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// Adds a hint for the codes it knows; for others the code alone is printed.
void report_install_failure(ERRCODE result, const PlannedInstall& plan) {
    std::cerr << "tlmhost: install failed with code " << result << '\n';
    const InstallPreview& preview = plan.preview;
    if (result == 1001) {
        std::cerr << "tlmhost: the module could not open its address list " << preview.list_file
                  << " (it reads SNAPREC.LST from the folder of the module path it is sent; "
                     "put the list there, or send another path with --path)\n";
    } else if (result == 1020) {
        std::cerr << "tlmhost: a word of the address list is no address of this data table; "
                     "see which and why with: "
                  << check_list_command(preview) << '\n';
    } else if (result == 1008) {
        // An empty reason means the command line explains nothing, and no second line is printed.
        const std::string why = command_line_refusal(plan.sent.cmdline);
        if (!why.empty()) {
            std::cerr << "tlmhost: " << why << '\n';
        }
    } else if ((result == 1003 || result == 1004 || result == 1005) &&
               !preview.log_file.empty()) {
        std::vector<std::string> texts;
        for (const ListWord& word : preview.list.words) {
            texts.push_back(word.text);
        }
        // Worked out anew, so it describes the log as it stands after the failed install. Kept is
        // tried first for all three codes; the message on creating the log is the fallback for
        // 1003 alone.
        const LogFate fate = log_fate(preview.log_file, texts);
        if (fate.kind == LogFate::Kind::Kept) {
            std::cerr << "tlmhost: " << describe_log_fate(fate, preview.log_file) << '\n';
        } else if (result == 1003) {
            std::cerr << "tlmhost: the module could not create the log " << preview.log_file
                      << " (in a folder that does not exist, or where it may not write)\n";
        }
    }
}

namespace {

std::string range_text(uint64_t min, uint64_t max) {
    // The largest 64-bit value stands for no upper limit: --scans reads "from 1 up", --period
    // "from 0 to 4294967295".
    if (max == std::numeric_limits<uint64_t>::max()) {
        return "from " + std::to_string(min) + " up";
    }
    return "from " + std::to_string(min) + " to " + std::to_string(max);
}

} // namespace

// An empty string tells CLI11 that the text is accepted; any other is the error shown. The range
// text is built once and copied into the validator, which outlives this call.
CLI::Validator whole_number(uint64_t min, uint64_t max, const std::string& unit) {
    const std::string range = range_text(min, max);
    return CLI::Validator(
        [min, max, unit, range](std::string& text) -> std::string {
            // strtoull by itself would skip leading blanks and turn "-1" into a huge value, so
            // anything but digits is refused first.
            const bool digits =
                !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE
            // would refuse a good number.
            errno = 0;
            const unsigned long long value = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
            if (!digits || errno == ERANGE || value < min || value > max) {
                return text + " is not a number of " + unit + ": give a whole number " + range;
            }
            return {};
        },
        "");
}

CLI::Validator above_zero(const std::string& unit) {
    return CLI::Validator(
        [unit](std::string& text) -> std::string {
            char* end = nullptr;
            errno = 0;
            const double value = std::strtod(text.c_str(), &end);
            // Parsing must end at the end of the text, so "5s" is refused. Written as !(value >
            // 0), the test also catches NaN, for which value <= 0 would be false; infinity fails
            // the upper limit.
            if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE ||
                !(value > 0) || value > 1e9) {
                return text + " is not a number of " + unit +
                       ": give a number above 0, at most 1000000000";
            }
            return {};
        },
        "");
}

} // namespace tlmhost::cli
