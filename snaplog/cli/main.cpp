// snaplog: read, check, export and follow snaprec log files.
#include "commands.h"
#include "exit_codes.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <cstdio>
#include <functional>

namespace {

using namespace snaplog::cli;

constexpr const char* exit_codes_text =
    "Exit status: 0 done, 1 the log is not sound (check) or the command failed, 2 the input "
    "cannot be read as a log, 64 a wrong command line.";

// The options that choose what an export shows.
void add_view_options(CLI::App& cmd, ExportOptions& o, bool& local, bool& epoch) {
    cmd.add_flag("--local", local, "Times in local time with its UTC offset (default: UTC)");
    cmd.add_flag("--epoch", epoch, "Times as seconds since 1970-01-01 00:00:00 UTC")
        ->excludes("--local");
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

TimeStyle style_of(bool local, bool epoch) {
    return epoch ? TimeStyle::epoch : local ? TimeStyle::local : TimeStyle::utc;
}

int run(int argc, char** argv) {
    CLI::App app{"snaplog: read, check, export and follow snaprec log files", "snaplog"};
    app.footer(exit_codes_text);
    app.set_version_flag("--version", "snaplog 1.0.0");
    app.require_subcommand(1);
    std::function<int()> command;

    InfoOptions info;
    auto* info_cmd = app.add_subcommand(
        "info", "Identity, version, type, creation time, columns, record count and problems");
    info_cmd->add_option("LOG", info.log, "The log file")->required()->type_name("");
    info_cmd->add_flag("--quick", info.quick,
                       "Skip the pass over every record (time order, word values)");
    info_cmd->callback([&] { command = [&] { return run_info(info); }; });

    CheckOptions check;
    auto* check_cmd = app.add_subcommand(
        "check", "Exit 0 for a sound log; otherwise say what is wrong (never writes to it)");
    check_cmd->add_option("LOG", check.log, "The log file")->required()->type_name("");
    check_cmd->add_flag("-q,--quiet", check.quiet, "Print nothing for a sound log");
    check_cmd->callback([&] { command = [&] { return run_check(check); }; });

    ExportOptions csv;
    bool csv_local = false, csv_epoch = false;
    auto* csv_cmd =
        app.add_subcommand("csv", "RFC 4180 CSV: a header row, then one row per whole record");
    csv_cmd->add_option("LOG", csv.log, "The log file")->required()->type_name("");
    csv_cmd->add_option("-o,--output", csv.output, "Write to FILE instead of standard output")
        ->type_name("FILE");
    add_view_options(*csv_cmd, csv, csv_local, csv_epoch);
    csv_cmd->callback([&] {
        csv.time = style_of(csv_local, csv_epoch);
        command = [&] { return run_csv(csv); };
    });

    ExportOptions json;
    bool json_local = false, json_epoch = false;
    auto* json_cmd = app.add_subcommand(
        "json", "NDJSON: one object per whole record, keyed by the time heading and addresses");
    json_cmd->add_option("LOG", json.log, "The log file")->required()->type_name("");
    json_cmd->add_option("-o,--output", json.output, "Write to FILE instead of standard output")
        ->type_name("FILE");
    add_view_options(*json_cmd, json, json_local, json_epoch);
    json_cmd->callback([&] {
        json.time = style_of(json_local, json_epoch);
        command = [&] { return run_json(json); };
    });

    SqliteOptions sqlite;
    auto* sqlite_cmd = app.add_subcommand(
        "sqlite", "Into an SQLite database (tables header, columns, records); run again on a "
                  "grown log to add only the new records");
    sqlite_cmd->add_option("LOG", sqlite.log, "The log file")->required()->type_name("");
    sqlite_cmd->add_option("DB", sqlite.database, "The database, made when missing")
        ->required()
        ->type_name("");
    sqlite_cmd->callback([&] { command = [&] { return run_sqlite(sqlite); }; });

    TailOptions tail;
    bool tail_local = false, tail_epoch = false;
    auto* tail_cmd = app.add_subcommand(
        "tail", "The last records as CSV rows (or NDJSON); with -f, the records as they are "
                "appended, also after the log is closed and reopened or replaced");
    tail_cmd->add_option("LOG", tail.output.log, "The log file")->required()->type_name("");
    tail_cmd->add_flag("-f,--follow", tail.follow, "Keep printing records as they are appended");
    tail_cmd->add_option("-n,--lines", tail.lines, "How many of the last records first")
        ->capture_default_str();
    tail_cmd->add_option("--interval", tail.interval, "Seconds between looks at the file (-f)")
        ->check(CLI::Range(0.01, 3600.0))
        ->capture_default_str();
    tail_cmd->add_flag("--json", tail.json, "NDJSON objects instead of CSV rows");
    add_view_options(*tail_cmd, tail.output, tail_local, tail_epoch);
    tail_cmd->callback([&] {
        tail.output.time = style_of(tail_local, tail_epoch);
        command = [&] { return run_tail(tail); };
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e); // --help, --version
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return exit_usage;
    }
    return command();
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const CommandError& e) {
        if (*e.what() != '\0') {
            std::fflush(stdout);
            fmt::print(stderr, "snaplog: {}\n", e.what());
        }
        return e.code();
    } catch (const snaplog::Error& e) {
        std::fflush(stdout);
        fmt::print(stderr, "snaplog: {}\n", e.what());
        return exit_unreadable;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        fmt::print(stderr, "snaplog: {}\n", e.what());
        return exit_failed;
    }
}
