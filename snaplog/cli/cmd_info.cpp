// snaplog info: what the header, the address texts and the records tell; of
// a file whose records cannot be read, why first.
#include "commands.h"
#include "exit_codes.h"
#include "text.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <fmt/core.h>
#include <memory>

namespace snaplog::cli {

namespace {

struct InfoOptions {
    std::filesystem::path log;
    bool quick = false; // skip the pass over every record
};

std::string quoted_identity(const Header& h) {
    return "\"" + display_text(std::string_view(h.identity.data(), h.identity.size())) + "\"";
}

void print_time(const char* label, std::uint32_t t) {
    TimeWriter utc(TimeStyle::utc);
    TimeWriter local(TimeStyle::local);
    fmt::print("{:<13}{}  {} local  ({})\n", label, utc.text(t), local.text(t), t);
}

int run_info(const InfoOptions& options) {
    const Log log = [&] {
        try {
            return Log::open(options.log);
        } catch (const Error& e) {
            throw CommandError(exit_unreadable, e.what());
        }
    }();
    const std::vector<Problem> problems = options.quick ? log.problems() : log.check();
    const Header& h = log.header();
    // A file whose records cannot be read says so first; a file that is not
    // a log shows no header fields, which would be its bytes read as such.
    if (!log.readable()) {
        for (const Problem& p : problems) {
            print_problem(options.log, p);
        }
        std::fflush(stderr);
    }
    const bool is_log = std::none_of(problems.begin(), problems.end(), [](const Problem& p) {
        return p.kind == ProblemKind::not_a_log;
    });

    fmt::print("{:<13}{}\n", "file", name_of(options.log));
    fmt::print("{:<13}{} bytes\n", "size", log.file_size());
    if (is_log && log.file_size() >= header_size) {
        fmt::print("{:<13}{}\n", "identity", quoted_identity(h));
        fmt::print("{:<13}{}\n", "version", h.version);
        fmt::print("{:<13}{}\n", "type", h.type);
        fmt::print("{:<13}{}\n", "status", h.status);
        print_time("created", h.ctime);
        fmt::print("{:<13}{}\n", "columns", h.nitems);
    }
    if (log.readable()) {
        fmt::print("{:<13}{}\n", "time heading", display_text(log.time_heading()));
        std::size_t n = 0;
        for (const Column& c : log.columns()) {
            fmt::print("  {:>5}  {:<13}  {}\n", ++n, display_text(c.address()),
                       c.is_float() ? "float" : "word");
        }
        fmt::print("{:<13}{} bytes, from byte {}\n", "record size", log.record_size(),
                   log.data_offset());
        fmt::print("{:<13}{}\n", "records", log.record_count());
        if (log.record_count() > 0) {
            print_time("first record", log.record(0).time);
            print_time("last record", log.record(log.record_count() - 1).time);
        }
        fmt::print("{:<13}{} byte{}\n", "partial", log.partial_bytes(),
                   log.partial_bytes() == 1 ? "" : "s");
    }
    if (problems.empty()) {
        fmt::print("{:<13}none\n", "problems");
    } else {
        fmt::print("problems\n");
        for (const Problem& p : problems) {
            fmt::print("  {}: {}\n", p.severity == Severity::warning ? "warning" : "error",
                       p.message);
        }
    }
    return log.readable() ? exit_ok : exit_unreadable;
}

} // namespace

void add_info_command(CLI::App& app, Command& command) {
    auto options = std::make_shared<InfoOptions>();
    auto* cmd = app.add_subcommand(
        "info", "Identity, version, type, creation time, columns, record count and problems");
    add_log_argument(*cmd, options->log);
    cmd->add_flag("--quick", options->quick,
                  "Skip the pass over every record (time order, word values)");
    cmd->callback([options, &command] { command = [options] { return run_info(*options); }; });
}

} // namespace snaplog::cli
