// The command-line options that several subcommands share.
#include "shared/command_options.h"

#include <CLI/CLI.hpp>
#include <snaplog/file_names.h>
#include <cerrno>
#include <cstdlib>
#include <fmt/core.h>

namespace snaplog::cli {

// Registers options and checks on CLI11 subcommands, where parsing writes straight into variables
// that the caller passes by reference, so these must outlive the parse. A chosen subcommand only
// stores its `run` in `command`, which leaves the caller to run it after parsing. add_log_command
// has to come before add_database_option, which looks up the LOG argument made there and loosens
// it. The view options are built from the selection and tag options. The validators at the end
// return an empty string to accept a text and a message to reject it.
CLI::App& add_log_command(CLI::App& app, Command& command, const std::string& name,
                          const std::string& description, std::filesystem::path& log, Command run) {
    CLI::App& cmd = *app.add_subcommand(name, description);
    add_path_option(cmd, "LOG", log, "The log file")->required();
    cmd.callback([&command, run = std::move(run)] { command = run; });
    return cmd;
}

void add_database_option(CLI::App& cmd, LogOptions& o) {
    // CLI11 throws here when the subcommand has no argument called LOG.
    CLI::Option* log = cmd.get_option("LOG");
    // Were LOG still required, a command line with only --db would be turned down.
    log->required(false);
    CLI::Option* db =
        add_path_option(cmd, "--db", o.database,
                        "Read a time range (--from, --to) of a snaplog collect database (an "
                        "SQLite file, or PostgreSQL: postgresql://USER@HOST/DB) instead of a "
                        "log, across its logs and column sets")
            ->type_name("FILE|URL");
    // This covers both being given; the callback below covers neither, which excludes() lets
    // through.
    db->excludes(log);
    cmd.parse_complete_callback([&cmd, log, db] {
        if (log->count() == 0 && db->count() == 0) {
            throw CLI::ValidationError(cmd.get_name() + " takes a LOG, or --db FILE");
        }
    });
}

CLI::Option* add_path_option(CLI::App& cmd, const std::string& name, std::filesystem::path& path,
                               const std::string& description) {
    // The text goes through path_from_text instead of CLI11's own conversion to a path. The empty
    // type name keeps a type out of the help; a caller can set one on the returned option, as --db
    // does.
    return cmd
        .add_option_function<std::string>(
            name, [&path](const std::string& text) { path = path_from_text(text); }, description)
        ->type_name("");
}

void add_output_option(CLI::App& cmd, std::string& output) {
    cmd.add_option("-o,--output", output, "Write to FILE instead of standard output")
        ->type_name("FILE");
}

void add_force_flag(CLI::App& cmd, bool& force) {
    cmd.add_flag("--force", force,
                 "Write over an output file that is a log (without it, snaplog refuses to)");
}

void add_view_options(CLI::App& cmd, LogOptions& o) {
    // Kept so that --epoch can exclude it: both set o.time, and giving the two together is an
    // error. With neither, o.time keeps the value it came with.
    auto* local = cmd.add_flag_callback(
        "--local", [&o] { o.time = TimeStyle::local; },
        "Times in local time with its UTC offset (default: UTC)");
    cmd.add_flag_callback(
           "--epoch", [&o] { o.time = TimeStyle::epoch; },
           "Times as seconds since 1970-01-01 00:00:00 UTC")
        ->excludes(local);
    add_selection_options(cmd, o, true);
    add_tag_options(cmd, o);
}

void add_selection_options(CLI::App& cmd, LogOptions& o, bool range) {
    auto* all_signed = cmd.add_flag_callback(
        "--signed", [&o] { o.signs = WordSigns::all_signed; },
        "Every word as a signed 16-bit number (default: integer words and timer and counter "
        ".PRE/.ACC signed, the others unsigned)");
    cmd.add_flag_callback(
           "--unsigned", [&o] { o.signs = WordSigns::all_unsigned; },
           "Every word as an unsigned 16-bit number, 0 to 65535")
        ->excludes(all_signed);
    // One argument is split at its commas. Without allow_extra_args(false) a list option also
    // takes the arguments that follow, so `--columns A,B LOG` would take LOG as a third column.
    cmd.add_option("--columns", o.columns,
                   "Only these columns, by address text or tag name, in this order (A,B,...)")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->type_name("A,B");
    if (!range) {
        return;
    }
    cmd.add_option("--from", o.from,
                   "Only records at or after this time: seconds since 1970, or ISO 8601 "
                   "(2024-05-01T12:00:00Z; without a zone UTC, or local time with --local)")
        ->type_name("TIME");
    cmd.add_option("--to", o.to, "Only records at or before this time (as --from)")
        ->type_name("TIME");
}

const char* const tags_option_help =
    "Names, units and scaling of the columns from this tag file: CSV (UTF-8 or ANSI) whose "
    "first row is the header row address,name,unit,scale,offset[,decimals][,type], then one "
    "row per column; default: LOG's name with .tags.csv beside it, when there is one";

void add_tag_options(CLI::App& cmd, LogOptions& o) {
    cmd.add_option("--tags", o.tags, tags_option_help)->type_name("FILE");
    cmd.add_flag("--raw", o.raw,
                 "The stored values under the address texts: no tags, bit addresses as their "
                 "whole word");
}

CLI::Validator whole_number(const std::string& unit) {
    return CLI::Validator(
        [unit](std::string& text) -> std::string {
            // strtoull itself would skip leading blanks and take a sign, turning "-1" into a huge
            // value, so anything but digits is ruled out first.
            const bool digits =
                !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            // strtoull sets errno on overflow but does not clear it on success; an old ERANGE
            // would reject a good number.
            errno = 0;
            if (digits) {
                (void)std::strtoull(text.c_str(), nullptr, 10);
            }
            // ERANGE means more than 64 bits can hold: 18446744073709551616 is all digits, yet is
            // rejected.
            if (!digits || errno == ERANGE) {
                return text + " is not a number of " + unit + ": give a whole number from 0 up";
            }
            return {};
        },
        "");
}

CLI::Validator whole_number_between(std::uint64_t low, std::uint64_t high,
                                    const std::string& unit) {
    // The bounds and unit are captured by value because the validator outlives this call.
    return CLI::Validator(
        [low, high, unit](std::string& text) -> std::string {
            const bool digits =
                !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            errno = 0;
            const unsigned long long value = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
            // Both bounds are allowed: with 1 to 10, "10" and "007" pass, "0" and "11" do not.
            if (!digits || errno == ERANGE || value < low || value > high) {
                return fmt::format("{} is not a number of {}: give a whole number from {} to {}",
                                   text, unit, low, high);
            }
            return {};
        },
        "");
}

CLI::Validator number_between(double low, double high, const std::string& unit) {
    const std::string range = fmt::format("from {} to {}", low, high);
    return CLI::Validator(
        [low, high, unit, range](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // `end` must reach the end of the text, so "5x" fails; empty text needs its own test,
            // as there `end` is already at the end. The negated comparisons also reject "nan",
            // which compares false with everything.
            if (text.empty() || end != text.c_str() + text.size() || !(value >= low) ||
                !(value <= high)) {
                return text + " is not a number of " + unit + ": give a number " + range;
            }
            return {};
        },
        "");
}

CLI::Validator one_of(const std::vector<std::string>& words, const std::string& what) {
    std::string choices;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The last word gets " or ", those between get ", ": hour, day, month becomes "hour, day
        // or month". A single word stands alone, since i == 0 is tested first.
        choices += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    }
    return CLI::Validator(
        [words, what, choices](const std::string& text) -> std::string {
            for (const std::string& word : words) {
                // The match is exact, letter case included.
                if (text == word) {
                    return {};
                }
            }
            return text + " is not " + what + ": give " + choices;
        },
        "");
}

} // namespace snaplog::cli
