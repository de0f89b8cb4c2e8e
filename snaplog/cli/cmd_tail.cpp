// snaplog tail: the last records, and with -f the records as they are
// appended, through closes and reopens of the log and its replacement by a
// new file under the same name.
#include "commands.h"
#include "exit_codes.h"
#include "out_buffer.h"
#include "row_format.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <fmt/core.h>
#include <memory>
#include <optional>
#include <thread>

namespace snaplog::cli {

namespace {

// Prints the tail of a log and, when following, loops until the process ends, looking at the file
// again after each pause. Control goes from run to start, which binds the log, selection and row
// format together and prints from a given record, and then to poll, which prints growth or reopens
// the path. The shared state is next_, the first record not yet printed, and log_, which is empty
// while no readable log is at the path. Output is buffered, so it is flushed before each pause and
// before each note on stderr.
struct TailOptions {
    ExportOptions output; // time style, words, columns; output is standard output
    bool json = false;
    bool follow = false;
    std::uint64_t lines = 10;
    double interval = 0.5; // seconds between looks at the file
};

class Follower {
public:
    explicit Follower(const TailOptions& options)
        : options_(options), name_(name_of(options.output.log)), out_(stdout, "standard output") {}

    int run() {
        if (!options_.follow) {
            Log log = open_for_export(options_.output.log);
            const std::uint64_t n = log.record_count();
            // The comparison guards the unsigned subtraction: 25 records with 10 lines start at
            // record 15, while 4 records start at 0 instead of wrapping round.
            start(std::move(log), n > options_.lines ? n - options_.lines : 0);
            out_.flush();
            return exit_ok;
        }
        std::string why;
        // When following, a log that cannot be read yet is no error: the reason is noted and poll
        // keeps trying.
        if (auto log = open_readable(why)) {
            const std::uint64_t n = log->record_count();
            start(std::move(*log), n > options_.lines ? n - options_.lines : 0);
        } else {
            wait_note(why);
        }
        out_.flush();
        const auto pause = std::chrono::duration<double>(options_.interval);
        for (;;) {
            std::this_thread::sleep_for(pause);
            poll();
            out_.flush();
        }
    }

private:
    // The log at the path, when its records can be read; otherwise the reason.
    std::optional<Log> open_readable(std::string& why) {
        try {
            Log log = Log::open(options_.output.log);
            if (log.readable()) {
                return log;
            }
            // Only the first problem is given as the reason, so an unreadable log is expected to
            // list at least one.
            why = log.problems().front().message;
        } catch (const Error& e) {
            why = e.what();
        }
        return std::nullopt;
    }

    void note(const std::string& text) {
        out_.flush(); // the records before the note reach stdout first
        fmt::print(stderr, "snaplog: {}: {}\n", name_, text);
        std::fflush(stderr);
    }

    void wait_note(const std::string& why) {
        // poll comes here at each look while the log is missing; comparing with the last reason
        // prints an unchanged one once.
        if (why != last_why_) {
            note(why + "; waiting for it");
            last_why_ = why;
        }
    }

    // Follows `log` from record `first` on.
    void start(Log log, std::uint64_t first) {
        // Forgetting the reason lets the same one be told again if this log is lost later.
        last_why_.clear();
        log_.emplace(std::move(log));
        selection_ = select(*log_, options_.output);
        // The format is built from the log and the selection, so both must be in place before it.
        format_.emplace(options_.json ? RowKind::json : RowKind::csv, *log_, selection_,
                        options_.output);
        // After a reopen the heading is printed again only when the columns gave a different one,
        // so rows of a like log continue under the old heading.
        if (!options_.json && format_->heading() != last_heading_) {
            out_.append(format_->heading());
            last_heading_ = format_->heading();
        }
        next_ = first;
        print_new();
    }

    void print_new() {
        RecordCursor cursor = log_->records(next_);
        while (const auto r = cursor.next()) {
            if (selection_.contains(r->time())) {
                out_.commit(format_->write(out_.reserve(format_->max_row()), *r));
            }
        }
        // The position also passes records outside the selection, so they are not read again at
        // the next look.
        next_ = cursor.position();
    }

    void reopen(const char* what) {
        std::string why;
        if (auto log = open_readable(why)) {
            // Said before start, so that the note comes between the old log's rows and the new
            // one's.
            note(what);
            start(std::move(*log), 0);
        } else {
            // An empty log_ sends the next poll down its waiting branch, which later starts at
            // record 0.
            log_.reset();
            wait_note(why);
        }
    }

    void poll() {
        if (!log_) {
            std::string why;
            if (auto log = open_readable(why)) {
                note("following it");
                start(std::move(*log), 0);
            } else {
                wait_note(why);
            }
            return;
        }
        // This starting value stands when refresh throws, so a log that fails to refresh is
        // reopened like one made anew.
        Refresh change = Refresh::changed;
        try {
            change = log_->refresh();
        } catch (const Error&) {
        }
        if (change == Refresh::changed) {
            reopen("made anew; following it from its start");
            return;
        }
        if (change == Refresh::grown) {
            print_new();
        }
        if (!log_->still_at_path()) {
            // Whatever the old file got is printed; now the file at the path.
            reopen("replaced by a new file; following it from its start");
        }
    }

    const TailOptions& options_;
    std::string name_;
    OutBuffer out_;
    std::optional<Log> log_;
    Selection selection_;
    std::optional<RowFormat> format_;
    std::string last_heading_;
    std::string last_why_;
    std::uint64_t next_ = 0;
};

} // namespace

void add_tail_command(CLI::App& app, Command& command) {
    auto options = std::make_shared<TailOptions>();
    auto* cmd = app.add_subcommand(
        "tail", "The last records as CSV rows (or NDJSON); with -f, the records as they are "
                "appended, also after the log is closed and reopened or replaced");
    add_log_argument(*cmd, options->output.log);
    cmd->add_flag("-f,--follow", options->follow, "Keep printing records as they are appended");
    cmd->add_option("-n,--lines", options->lines, "How many of the last records first")
        ->capture_default_str();
    // The range keeps the sleep between looks from 10 milliseconds to one hour.
    cmd->add_option("--interval", options->interval, "Seconds between looks at the file (-f)")
        ->check(CLI::Range(0.01, 3600.0))
        ->capture_default_str();
    cmd->add_flag("--json", options->json, "NDJSON objects instead of CSV rows");
    add_view_options(*cmd, options->output);
    // Parsing only stores the command; it runs later. The shared pointer it captures keeps the
    // options alive, which Follower needs because it holds a reference to them.
    cmd->callback(
        [options, &command] { command = [options] { return Follower(*options).run(); }; });
}

} // namespace snaplog::cli
