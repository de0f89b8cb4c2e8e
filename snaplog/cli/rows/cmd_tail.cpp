// snaplog tail: the last records, and with -f the records as they are
// appended, through closes and reopens of the log and its replacement by a
// new file under the same name (the follow logic is LogFollower's).
#include "commands.h"
#include "rows/row_format.h"
#include "shared/console.h"
#include "shared/exit_codes.h"
#include "shared/log_follower.h"
#include "shared/log_view.h"
#include "shared/messages.h"
#include "shared/out_buffer.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <fmt/core.h>
#include <memory>
#include <optional>
#include <thread>

namespace snaplog::cli {

namespace {

struct TailOptions {
    RowOptions output; // time style, words, columns; output is standard output
    bool json = false;
    bool follow = false;
    std::uint64_t lines = 10;
    double interval = 0.5; // seconds between looks at the file
};

// The index from which the last `n` records in the time range of `selection`
// follow (records out of the range are passed over when printed). Without a
// time range it is found at once; with one, the matching records are counted
// in one pass and the first to print found in a second (constant memory).
std::uint64_t first_of_last_selected(const Log& log, const Selection& selection, std::uint64_t n) {
    const std::uint64_t count = log.record_count();
    const bool all_times = selection.from <= 0 && selection.to >= UINT32_MAX;
    if (all_times) {
        return count > n ? count - n : 0;
    }
    std::uint64_t matching = 0;
    RecordCursor counting = log.records();
    while (const auto r = counting.next()) {
        matching += selection.contains(r->time()) ? 1u : 0u;
    }
    if (matching <= n) {
        return 0;
    }
    std::uint64_t skip = matching - n;
    RecordCursor finding = log.records();
    while (const auto r = finding.next()) {
        if (selection.contains(r->time()) && skip-- == 0) {
            return r->index();
        }
    }
    return count;
}

// Prints what the follower finds: CSV rows (one heading per new layout) or
// NDJSON objects on stdout, notes on stderr.
class TailPrinter final : public FollowSink {
public:
    // Reads the tag file first: a bad one ends the command before any output.
    explicit TailPrinter(const TailOptions& options)
        : options_(options), name_(name_of(options.output.log)),
          out_(export_stdout(), "standard output"), tags_(log_tags(options.output)) {}

    // With a time range, the last records of those in the range.
    std::uint64_t first_of_last(const Log& log, std::uint64_t back) override {
        const LogView view(log, options_.output, tags());
        return first_of_last_selected(log, view.selection(), back);
    }

    void on_start(const Log& log, std::uint64_t) override {
        const LogView view(log, options_.output, tags());
        view.report_warnings();
        selection_ = view.selection();
        format_.emplace(options_.json ? RowKind::json : RowKind::csv, view, options_.output);
        if (!options_.json && format_->heading() != last_heading_) {
            out_.append(format_->heading());
            last_heading_ = format_->heading();
        }
    }

    void on_records(const Log& log, std::uint64_t first, std::uint64_t end) override {
        RecordCursor cursor = log.records(first, end);
        while (const auto r = cursor.next()) {
            if (selection_.contains(r->time())) {
                out_.commit(format_->write(out_.reserve(format_->max_row()), *r));
            }
        }
    }

    void on_note(const std::string& text) override {
        out_.flush(); // the records before the note reach stdout first
        fmt::print(stderr, "snaplog: {}: {}\n", name_, text);
        std::fflush(stderr);
    }

    void flush() { out_.flush(); }

private:
    const TagFile* tags() const noexcept { return tags_ ? &*tags_ : nullptr; }

    const TailOptions& options_;
    std::string name_;
    OutBuffer out_;
    std::optional<TagFile> tags_;
    Selection selection_;
    std::optional<RowFormat> format_;
    std::string last_heading_;
};

int run_tail(const TailOptions& options) {
    check_csv_style(options.output.csv);
    TailPrinter printer(options);
    if (!options.follow) {
        const Log log = open_log(options.output.log);
        const std::uint64_t first = printer.first_of_last(log, options.lines);
        printer.on_start(log, first);
        printer.on_records(log, first, log.record_count());
        printer.flush();
        return exit_ok;
    }
    LogFollower follower(options.output.log);
    follower.begin(options.lines, printer);
    printer.flush();
    const auto pause = std::chrono::duration<double>(options.interval);
    for (;;) {
        std::this_thread::sleep_for(pause);
        follower.poll(printer);
        printer.flush();
    }
}

} // namespace

void add_tail_command(CLI::App& app, Command& command) {
    auto options = std::make_shared<TailOptions>();
    CLI::App& cmd = add_log_command(
        app, command, "tail",
        "The last records as CSV rows (or NDJSON); with -f, the records as they are "
        "appended, also after the log is closed and reopened or replaced",
        options->output.log, [options] { return run_tail(*options); });
    cmd.add_flag("-f,--follow", options->follow, "Keep printing records as they are appended");
    cmd.add_option("-n,--lines", options->lines,
                   fmt::format("How many of the last records first, of those --from and --to "
                               "select (default {})",
                               options->lines))
        ->type_name("N")
        ->check(whole_number("records"));
    cmd.add_option("--interval", options->interval,
                   fmt::format("Seconds between looks at the file (-f), from 0.01 to 3600 "
                               "(default {})",
                               options->interval))
        ->type_name("SECONDS")
        ->check(number_between(0.01, 3600, "seconds"));
    cmd.add_flag("--json", options->json, "NDJSON objects instead of CSV rows");
    add_view_options(cmd, options->output);
    add_csv_style_options(cmd, options->output, false);
}

} // namespace snaplog::cli
