// snaplog collect SOURCE... --db FILE: logs into one database, exactly once,
// following live logs until stopped (or --once: what is there, then end).
#include "collect/collector.h"
#include "collect/file_source.h"
#include "collect/source_paths.h"
#include "collect/stop_request.h"
#include "collect/sqlite_store.h"
#include "commands.h"
#include "shared/exit_codes.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace snaplog::cli {

namespace {

struct CollectOptions {
    std::vector<std::string> sources;
    std::string database;
    std::string tags;
    CollectSettings settings;
    double keep_days = 0;
};

void line(const std::string& text) {
    std::fflush(stdout);
    fmt::print(stderr, "{}\n", text);
}

// Opens the store, waiting while it cannot be opened now (locked, read-only
// medium, full disk). Null when a stop was asked for meanwhile.
std::unique_ptr<Store> open_waiting(const std::string& target) {
    std::string said;
    while (!stop_requested()) {
        try {
            return open_store(target);
        } catch (const StoreError& e) {
            if (!e.retryable()) {
                throw CommandError(exit_failed, e.what());
            }
            if (said != e.what()) {
                line(fmt::format("{}: cannot be opened now: {}; waiting and trying again",
                                 target, e.what()));
                said = e.what();
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    return nullptr;
}

int run_collect(CollectOptions& options) {
    install_stop_request();
    std::optional<TagFile> tags;
    if (!options.tags.empty()) {
        try {
            tags = read_tag_file(options.tags);
        } catch (const TagError& e) {
            throw CommandError(exit_failed, e.what());
        }
    }
    if (options.keep_days > 0) {
        options.settings.keep_days = options.keep_days;
    }
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<Store> store = open_waiting(options.database);
    if (!store) {
        return exit_ok;
    }
    const bool quiet = options.settings.quiet;
    Collector collector(*store, options.settings,
                        [quiet](const std::string& text) {
                            if (!quiet) {
                                line(text);
                            }
                        },
                        line);
    std::vector<std::string> said_notes;
    const auto list = [&] {
        std::vector<std::string> notes;
        std::vector<std::unique_ptr<Source>> sources;
        for (SourcePath& p : expand_sources(options.sources, options.database, notes)) {
            sources.push_back(std::make_unique<FileSource>(std::move(p.path), tags));
        }
        for (const std::string& n : notes) {
            if (std::find(said_notes.begin(), said_notes.end(), n) == said_notes.end()) {
                line(n);
                said_notes.push_back(n);
            }
        }
        return sources;
    };
    CollectTotals totals;
    try {
        totals = collector.run(list);
    } catch (const StoreError& e) {
        throw CommandError(exit_failed, e.what());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!quiet) {
        fmt::print("{}: {} new records from {} logs ({} new) in {:.1f} s; {} gaps; {} sources "
                   "skipped{}\n",
                   store->name(), totals.records, totals.logs, totals.new_logs, seconds,
                   totals.gaps, totals.skipped, stop_requested() ? "; stopped" : "");
    }
    if (totals.logs == 0 && totals.skipped > 0) {
        return exit_unreadable;
    }
    return exit_ok;
}

} // namespace

void add_collect_command(CLI::App& app, Command& command) {
    auto options = std::make_shared<CollectOptions>();
    CLI::App* cmd = app.add_subcommand(
        "collect",
        "Gather logs (files, folders, globs) into one SQLite database, every record exactly "
        "once; follows live logs until stopped, or --once");
    cmd->add_option("SOURCE", options->sources, "Log files, folders of logs, or globs (*.BIN)")
        ->required()
        ->type_name("");
    cmd->add_option("--db", options->database, "The database, made when missing")
        ->required()
        ->type_name("FILE");
    cmd->add_flag("--once", options->settings.once,
                  "Collect what is there and end, instead of following");
    cmd->add_option("--keep", options->keep_days, "Drop rows older than this many days")
        ->type_name("DAYS")
        ->check(number_between(0.001, 1e6, "days"));
    cmd->add_option("--tags", options->tags,
                    "The tag file for every source (default: the one beside each log)")
        ->type_name("FILE");
    cmd->add_flag("-q,--quiet", options->settings.quiet,
                  "Only warnings: no status lines, no summary");
    cmd->callback([&command, options] { command = [options] { return run_collect(*options); }; });
}

} // namespace snaplog::cli
