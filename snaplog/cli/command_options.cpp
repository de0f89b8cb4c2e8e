// The command-line options that several subcommands share.
#include "commands.h"

#include <CLI/CLI.hpp>

namespace snaplog::cli {

// Binds each option straight to a variable of the caller: CLI11 keeps the references and writes
// through them while it parses, so the path, string and options struct must still exist then.
// Column names and times are stored as plain text here; whether the log has them or they can be
// read is found out only in select().
void add_log_argument(CLI::App& cmd, std::filesystem::path& log) {
    cmd.add_option("LOG", log, "The log file")->required()->type_name("");
}

void add_output_option(CLI::App& cmd, std::string& output) {
    cmd.add_option("-o,--output", output, "Write to FILE instead of standard output")
        ->type_name("FILE");
}

void add_view_options(CLI::App& cmd, ExportOptions& o) {
    auto* local = cmd.add_flag_callback(
        "--local", [&o] { o.time = TimeStyle::local; },
        "Times in local time with its UTC offset (default: UTC)");
    // Both flags write o.time, so they exclude each other; CLI11 applies one excludes() in either
    // order. With neither, o.time keeps its default.
    cmd.add_flag_callback(
           "--epoch", [&o] { o.time = TimeStyle::epoch; },
           "Times as seconds since 1970-01-01 00:00:00 UTC")
        ->excludes(local);
    cmd.add_flag("--signed", o.signed_words, "Words as signed 16-bit numbers (default: unsigned)");
    cmd.add_option("--columns", o.columns,
                   "Only these columns, by address text, in this order (A,B,...)")
        ->delimiter(',')
        ->type_name("A,B");
    cmd.add_option("--from", o.from,
                   "Only records at or after this time: seconds since 1970, or ISO 8601 "
                   "(2024-05-01T12:00:00Z; without a zone UTC, or local time with --local)")
        ->type_name("TIME");
    cmd.add_option("--to", o.to, "Only records at or before this time (as --from)")
        ->type_name("TIME");
}

} // namespace snaplog::cli
