// snaplog collect SOURCE... --db FILE|URL: logs into one database, exactly
// once, following live logs until stopped (or --once: what is there, then
// end). snaplog collect --init-db --db URL [--grant ROLE] [--grant-read ROLE]
// [--keep DAYS]: the admin's schema step for PostgreSQL.
#include "collect/collector.h"
#include "collect/file_source.h"
#include "collect/http_source.h"
#include "collect/source_paths.h"
#include "commands.h"
#include "net/token.h"
#include "shared/exit_codes.h"
#include "shared/stop_request.h"
#include "snaplog/file_names.h"
#include "store/lazy_store.h"
#include "store/pg_store.h"
#include "store/pg_target.h"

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
    std::string token_file;
    CollectSettings settings;
    double keep_days = 0;
    bool init_db = false;
    std::string grant;      // the role --init-db grants collecting to
    std::string grant_read; // the role --init-db grants reading to
    std::string spill;      // --spill: the spill's folder
    std::string spill_max;  // --spill-max: its bound, "1G", "512M", "65536"
};

// A size as --spill-max takes it: bytes, or with K, M or G (1024 each).
std::optional<std::uint64_t> parse_size(const std::string& text) {
    std::uint64_t n = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (n > (UINT64_MAX >> 40) / 10) {
            return std::nullopt;
        }
        n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (i == 0 || n == 0) {
        return std::nullopt;
    }
    const std::string unit = text.substr(i);
    if (unit.empty()) {
        return n;
    }
    const int shift = unit == "K" || unit == "k" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : -1;
    if (shift < 0) {
        return std::nullopt;
    }
    return n << shift;
}

// One line for the user on stderr. A line that cannot be written (stderr on
// a full disk) is lost: collecting goes on.
void line(const std::string& text) noexcept {
    try {
        std::fflush(stdout);
        fmt::print(stderr, "{}\n", text);
        std::fflush(stderr); // a console or file on Windows may hold it back
    } catch (const std::exception&) {
    }
}

// --init-db: makes the schema and grants, then ends.
int run_init_db(const CollectOptions& options) {
    if (!is_postgresql_target(options.database)) {
        throw CommandError(exit_usage, "--init-db is for a PostgreSQL --db (postgresql://... or "
                                       "a connection string); an SQLite file is made by "
                                       "collecting into it");
    }
    try {
        DatabaseInit init{options.grant, options.grant_read, std::nullopt};
        if (options.keep_days > 0) {
            init.least_keep_days = options.keep_days;
        }
        fmt::print("{}\n", init_postgresql_database(options.database, init));
    } catch (const StoreError& e) {
        throw CommandError(exit_failed, e.what());
    }
    return exit_ok;
}

int run_collect(CollectOptions& options) {
    if (options.init_db) {
        return run_init_db(options);
    }
    if (!options.grant.empty() || !options.grant_read.empty()) {
        throw CommandError(exit_usage, "--grant and --grant-read go with --init-db");
    }
    if (options.sources.empty()) {
        throw CommandError(exit_usage, "collect needs at least one SOURCE");
    }
    install_stop_request();
    std::optional<TagFile> tags;
    if (!options.tags.empty()) {
        try {
            tags = read_tag_file(path_from_text(options.tags));
        } catch (const TagError& e) {
            throw CommandError(exit_failed, e.what());
        }
    }
    // The token for http:// sources: from a file or the environment, never
    // from the command line (where every user of the PC could read it).
    std::string token;
    std::string token_origin;
    if (!options.token_file.empty()) {
        token_origin = "in " + options.token_file;
        try {
            token = read_token(path_from_text(options.token_file));
        } catch (const std::exception& e) {
            throw CommandError(exit_failed, fmt::format("--token-file {}: {}", options.token_file, e.what()));
        }
    } else if (const char* env = std::getenv("SNAPLOG_TOKEN")) {
        token = env;
        token_origin = "of SNAPLOG_TOKEN";
    }
    std::vector<std::string> files;
    std::vector<std::pair<std::string, HttpAddress>> feeds;
    for (const std::string& s : options.sources) {
        if (s.compare(0, 7, "http://") == 0) {
            const auto address = parse_http_url(s);
            if (!address) {
                throw CommandError(exit_usage, s + ": not a server's address (http://HOST:PORT)");
            }
            feeds.emplace_back(s, *address);
        } else {
            files.push_back(s);
        }
    }
    if (options.keep_days > 0) {
        options.settings.keep_days = options.keep_days;
    }
    if (!options.spill_max.empty()) {
        const auto max = parse_size(options.spill_max);
        if (!max) {
            throw CommandError(exit_usage, "--spill-max " + options.spill_max +
                                               ": not a size (bytes, or a number with K, M or G)");
        }
        options.settings.spill_max = *max;
    }
    options.settings.spill_folder =
        options.spill.empty()
            ? default_spill_folder(options.database, !is_postgresql_target(options.database))
            : path_from_text(options.spill);
    const auto started = std::chrono::steady_clock::now();
    // Opened when the collector first needs it, so that a database away at
    // the start keeps the records read meanwhile in the spill; a database
    // that is no collect database is refused at once all the same.
    const bool postgresql = is_postgresql_target(options.database);
    auto store = std::make_unique<LazyStore>(
        options.database, postgresql ? masked_target(options.database) : options.database);
    try {
        store->real();
    } catch (const StoreError& e) {
        if (!e.retryable()) {
            throw CommandError(exit_failed, e.what());
        }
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
        for (SourcePath& p : expand_sources(files, path_from_text(options.database), notes)) {
            sources.push_back(std::make_unique<FileSource>(std::move(p.path), tags));
        }
        for (const auto& [url, address] : feeds) {
            sources.push_back(std::make_unique<HttpSource>(url, address, token, tags, token_origin));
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
        const auto plural = [](std::uint64_t n, const char* one, const char* many) {
            return fmt::format("{} {}", n, n == 1 ? one : many);
        };
        fmt::print("{}: {} from {} ({} new) in {:.1f} s; {}; {} skipped{}\n", store->name(),
                   plural(totals.records, "new record", "new records"),
                   plural(totals.logs, "log", "logs"), totals.new_logs, seconds,
                   plural(totals.gaps, "gap", "gaps"), plural(totals.skipped, "source", "sources"),
                   stop_requested() ? "; stopped" : "");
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
        "Gather logs (files, folders, globs, or other PCs' servers) into one database (an "
        "SQLite file, or PostgreSQL), every record exactly once; follows live logs until "
        "stopped, or --once");
    cmd->add_option("SOURCE", options->sources,
                    "Log files, folders of logs, globs (*.BIN), or servers (http://HOST:PORT, "
                    "snaplog serve on another PC)")
        ->type_name("");
    cmd->add_option("--db", options->database,
                    "The database: an SQLite file (made when missing), or PostgreSQL as "
                    "postgresql://USER@HOST/DB or a libpq connection string (the password from "
                    "PGPASSWORD or ~/.pgpass, never here)")
        ->required()
        ->type_name("FILE|URL");
    cmd->add_flag("--init-db", options->init_db,
                  "PostgreSQL: make the collector's schema (the admin's step) and end");
    cmd->add_option("--grant", options->grant,
                    "With --init-db: the role that collects, granted what collecting needs")
        ->type_name("ROLE");
    cmd->add_option("--grant-read", options->grant_read,
                    "With --init-db: a role that reads, granted SELECT on every table and view, "
                    "also those of column sets to come")
        ->type_name("ROLE");
    cmd->add_flag("--once", options->settings.once,
                  "Collect what is there and end, instead of following");
    cmd->add_option("--keep", options->keep_days,
                    "Drop rows older than this many days (with --init-db: collectors may drop "
                    "rows older than this, none younger)")
        ->type_name("DAYS")
        ->check(number_between(0.001, 1e6, "days"));
    cmd->add_option("--token-file", options->token_file,
                    "The file with the token of the http:// sources (else SNAPLOG_TOKEN)")
        ->type_name("FILE");
    cmd->add_option("--tags", options->tags,
                    "The tag file for every source (default: the one beside each log)")
        ->type_name("FILE");
    cmd->add_option("--spill", options->spill,
                    "Where records read while the database cannot take them are kept until it "
                    "can (default: beside an SQLite file, FILE-spill; for PostgreSQL in the "
                    "user's data folder)")
        ->type_name("DIR");
    cmd->add_option("--spill-max", options->spill_max,
                    "The most the spill holds; past it no more is read until the database "
                    "takes records (default 1G)")
        ->type_name("SIZE");
    cmd->add_flag("-q,--quiet", options->settings.quiet,
                  "Only warnings: no status lines, no summary");
    cmd->callback([&command, options] { command = [options] { return run_collect(*options); }; });
}

} // namespace snaplog::cli
