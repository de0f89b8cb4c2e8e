// snaplog collect SOURCE... --db FILE|URL: logs into one database, exactly
// once, following live logs until stopped (or --once: what is there, then
// end); the sources from the command line and from --sources FILE (read
// again when it changes). An https:// server's certificate must verify
// (--tls-ca, or its pinned --tls-fingerprint) before its token is sent; the
// token goes over plain http:// to loopback only. snaplog collect --init-db
// --db URL [--grant ROLE] [--grant-read ROLE] [--keep DAYS]: the admin's
// schema step for PostgreSQL. snaplog collect --rebuild-rollups --db FILE|URL
// [--from TIME] [--to TIME]: the rollups of the hours of that range made
// anew from the rows, then end.
#include "collect/collector.h"
#include "collect/file_source.h"
#include "collect/http_source.h"
#include "collect/source_paths.h"
#include "collect/sources_file.h"
#include "commands.h"
#include "net/fingerprint.h"
#include "net/token.h"
#include "shared/exit_codes.h"
#include "shared/log_options.h"
#include "shared/stop_request.h"
#include "snaplog/file_names.h"
#include "store/lazy_store.h"
#include "store/pg_store.h"
#include "store/pg_target.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <thread>

namespace snaplog::cli {

namespace {

// Filled by the command line parser through add_collect_command and read by run_collect, which
// checks the raw texts and moves the results into `settings`.
struct CollectOptions {
    std::vector<std::string> sources;
    std::string sources_file;
    std::string tls_ca;
    std::string tls_fingerprint;
    std::string database;
    std::string tags;
    std::string token_file;
    CollectSettings settings;
    // 0 means not given for the three day counts: the options accept nothing below 0.001, so a
    // given value cannot be taken for it.
    double keep_days = 0;
    double keep_minutes_days = 0;
    double keep_hours_days = 0;
    bool rebuild_rollups = false;
    std::string from, to; // --rebuild-rollups' range
    bool init_db = false;
    std::string grant;      // the role --init-db grants collecting to
    std::string grant_read; // the role --init-db grants reading to
    std::string spill;      // --spill: the spill's folder
    std::string spill_max;  // --spill-max: its bound, "1G", "512M", "65536"
};

// A size as --spill-max takes it: bytes, or with K, M or G (1024 each).
std::optional<std::uint64_t> parse_size(const std::string& text) {
    // The digits are read up to the first other character, and the whole rest must then be a unit:
    // "512M" is 512 << 20 = 536870912, while "1GB" is refused.
    std::uint64_t n = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (n > (UINT64_MAX >> 40) / 10) {
            return std::nullopt;
        }
        n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    // No digits at all, as in "G", and a size of zero are both refused, so a result is always
    // above zero.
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
        // What stdout still holds goes out first, so that the lines of the two streams keep their
        // order on a shared console.
        std::fflush(stdout);
        fmt::print(stderr, "{}\n", text);
        std::fflush(stderr); // a console or file on Windows may hold it back
    } catch (const std::exception&) {
    }
}

// Whether `host` names this PC's loopback: localhost, 127.0.0.0/8, ::1.
bool loopback_host(const std::string& host) {
    if (host == "localhost" || host == "::1" || host == "0:0:0:0:0:0:0:1") {
        return true;
    }
    std::string_view h = host;
    if (h.substr(0, 7) == "::ffff:") {
        h.remove_prefix(7);
    }
    if (h.substr(0, 4) != "127.") {
        return false;
    }
    // Beginning with "127." is not enough, as a host name can do that too: 127.example.org fails
    // at its first letter, and 127.1 fails for having one dot instead of three.
    int dots = 0;
    for (const char c : h) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

// A server to collect from, with its token and how it is trusted.
struct Feed {
    std::string url;
    HttpAddress address;
    std::string token;
    // Kept beside the token so that a message can name where it came from without showing it.
    std::string token_origin; // "in FILE", "of SNAPLOG_TOKEN"
    TlsTrust trust;
    std::optional<TagFile> tags; // its own tag file (a sources file's tags=), else none
};

// A log file, folder or glob of a sources file, with its tags= when given.
struct ListedFiles {
    // Kept as written in the file; run_collect expands folders and globs anew each time it lists
    // the sources.
    std::string source;
    std::optional<TagFile> tags;
};

// The tag file `file` of a sources file's line. Throws TagError, `where` before its reason.
TagFile line_tags(const std::string& where, const std::string& file) {
    try {
        return read_tag_file(path_from_text(file));
    } catch (const TagError& e) {
        throw TagError(where + "tags=: " + e.what());
    }
}

// The feed of `url`, checked: an https:// one must have a way to trust the
// server; a token goes over http:// to loopback only. Throws CommandError
// (`where` before the reason).
Feed checked_feed(const std::string& where, const std::string& url, std::string token,
                  std::string token_origin, TlsTrust trust) {
    const auto address = parse_http_url(url);
    if (!address) {
        throw CommandError(exit_usage, where + url +
                                           ": not a server's address (https://HOST:PORT or "
                                           "http://HOST:PORT)");
    }
    if (address->tls) {
        if (!tls_built()) {
            throw CommandError(exit_usage, where + url + ": this build of snaplog has no TLS");
        }
        // One of the two is enough. Without either the command ends here, before any connection is
        // tried.
        if (trust.fingerprint.empty() && trust.ca_file.empty()) {
            throw CommandError(exit_usage,
                               where + url +
                                   ": how is the server to be trusted? Give its certificate's "
                                   "fingerprint (--tls-fingerprint SHA256:..., printed by serve) "
                                   "or --tls-ca FILE (the plant's CA, or the server's certificate "
                                   "copied here)");
        }
    } else if (!token.empty() && !loopback_host(address->host)) {
        throw CommandError(exit_usage,
                           where + url +
                               ": the token is not sent in clear over the network: use https://" +
                               url.substr(7) + " (serve speaks HTTPS off loopback)");
    }
    // The tags start out empty; SourcesFile::look sets them afterwards for a line with tags=.
    return Feed{url, *address, std::move(token), std::move(token_origin), std::move(trust), std::nullopt};
}

// Turns any failure to read the token into a CommandError that names the option or line and the
// file.
std::string token_from(const std::string& file, const std::string& where) {
    try {
        return read_token(path_from_text(file));
    } catch (const std::exception& e) {
        throw CommandError(exit_failed, fmt::format("{}{}: {}", where, file, e.what()));
    }
}

// The sources of --sources FILE, read again when the file changes.
class SourcesFile {
public:
    explicit SourcesFile(std::filesystem::path file) : file_(std::move(file)) {}

    // Reads the file when it changed since the last look: true then, with
    // `files` and `feeds` replaced. A file that cannot be taken is told
    // through `say` once (as a CommandError at the first look) and the
    // sources had before are kept.
    bool look(std::vector<ListedFiles>& files, std::vector<Feed>& feeds, const TlsTrust& common,
              const std::string& common_token, const std::string& common_origin,
              const std::function<void(const std::string&)>& say) {
        std::error_code ec;
        // With an error from either call the test below cannot say "unchanged", so a file that is
        // missing or out of reach is tried again at every look.
        const auto stamp = std::filesystem::last_write_time(file_, ec);
        const auto size = ec ? 0 : std::filesystem::file_size(file_, ec);
        if (read_once_ && !ec && stamp == stamp_ && size == size_) {
            return false;
        }
        // Remembered before reading, whether or not the reading succeeds. A file changed while it
        // is being read then differs at the next look, and one with a mistake in it is not parsed
        // again until it changes.
        stamp_ = stamp;
        size_ = size;
        try {
            std::vector<ListedFiles> new_files;
            std::vector<Feed> new_feeds;
            for (const SourceLine& line : read_sources_file(file_)) {
                const std::string where = fmt::format("{}: line {}: ", path_text(file_), line.line);
                std::optional<TagFile> tags;
                if (!line.tags_file.empty()) {
                    tags = line_tags(where, line.tags_file);
                }
                // Whatever does not begin with one of the two schemes is a path, folder or glob.
                // It is not looked up here, so a file need not exist yet.
                if (line.source.compare(0, 7, "http://") != 0 &&
                    line.source.compare(0, 8, "https://") != 0) {
                    new_files.push_back({line.source, std::move(tags)});
                    continue;
                }
                // A line's own trust replaces the common one as a whole rather than adding to it:
                // with a common CA and a fingerprint on the line, only the fingerprint remains.
                // The fingerprint goes before ca= when a line gives both.
                TlsTrust trust = common;
                if (!line.fingerprint.empty()) {
                    trust = TlsTrust{{}, line.fingerprint};
                } else if (!line.ca_file.empty()) {
                    trust = TlsTrust{path_from_text(line.ca_file), {}};
                }
                // Token and origin are chosen by the same test, so that the origin always belongs
                // to the token in use.
                std::string token =
                    line.token_file.empty() ? common_token : token_from(line.token_file, where);
                std::string origin = line.token_file.empty() ? common_origin : "in " + line.token_file;
                new_feeds.push_back(
                    checked_feed(where, line.source, std::move(token), std::move(origin), trust));
                new_feeds.back().tags = std::move(tags);
            }
            files = std::move(new_files);
            feeds = std::move(new_feeds);
            // Forgetting the last complaint lets the same mistake be told again if it comes back
            // after a good read.
            said_.clear();
            // Taken before the flag is set, because the first read is not announced, only later
            // ones are.
            const bool first = !read_once_;
            read_once_ = true;
            if (!first) {
                say(fmt::format("{}: read again: {} sources", path_text(file_),
                                files.size() + feeds.size()));
            }
            return true;
        } catch (const std::exception& e) {
            // At the first look there are no earlier sources to go on with, so the command ends.
            // Later a mistake must not stop a running collection.
            if (!read_once_) {
                throw CommandError(exit_usage, e.what());
            }
            // Compared by its text: the same failure at each look is told once, a different one is
            // told again.
            if (said_ != e.what()) {
                said_ = e.what();
                say(fmt::format("{}; the sources read before stay", e.what()));
            }
            return false;
        }
    }

private:
    std::filesystem::path file_;
    // Set only after a complete read. Until then a failure is fatal and the stamp is not trusted
    // to mean "unchanged".
    bool read_once_ = false;
    std::filesystem::file_time_type stamp_{};
    std::uintmax_t size_ = 0;
    // The last complaint told, empty after a good read.
    std::string said_;
};

// --init-db: makes the schema and grants, then ends.
int run_init_db(const CollectOptions& options) {
    if (!is_postgresql_target(options.database)) {
        throw CommandError(exit_usage, "--init-db is for a PostgreSQL --db (postgresql://... or "
                                       "a connection string); an SQLite file is made by "
                                       "collecting into it");
    }
    try {
        // The roles are passed on as given, empty when the option is absent. The least age for
        // dropping rows stays without a value unless --keep was given.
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

// --rebuild-rollups: the rollups of a range (default: all) made anew from
// the rows, then ends.
int run_rebuild_rollups(const CollectOptions& options) {
    // Only the two times are filled in, so that select_times reads them in the same forms as it
    // does from other log options.
    LogOptions range_options;
    range_options.from = options.from;
    range_options.to = options.to;
    Selection range;
    select_times(range_options, range);
    TimeRange r;
    // Times are 32-bit seconds in the store's range. Clamping keeps a far end at the edge:
    // 5000000000 becomes 4294967295, where a plain cast would wrap it round to 705032704.
    r.from = static_cast<std::uint32_t>(std::clamp<std::int64_t>(range.from, 0, UINT32_MAX));
    r.to = static_cast<std::uint32_t>(std::clamp<std::int64_t>(range.to, 0, UINT32_MAX));
    try {
        // Opened at once, not through LazyStore: there are no records to keep meanwhile, so a
        // database out of reach simply ends the command.
        const auto store = open_store(options.database, StoreAccess::write);
        const std::uint64_t made = store->rebuild_rollups(r);
        if (!options.settings.quiet) {
            fmt::print("{}: rollups rebuilt from the rows: {} rows\n", store->name(), made);
        }
    } catch (const StoreError& e) {
        throw CommandError(exit_failed, e.what());
    }
    return exit_ok;
}

// Sorts out the two modes that end by themselves, then checks all options before the database is
// touched, and only then collects. The order matters: a mistake in the options ends the command
// without having created or changed a database.
int run_collect(CollectOptions& options) {
    if (options.init_db) {
        return run_init_db(options);
    }
    if (options.rebuild_rollups) {
        if (!options.sources.empty() || !options.sources_file.empty()) {
            throw CommandError(exit_usage, "--rebuild-rollups takes no SOURCE");
        }
        return run_rebuild_rollups(options);
    }
    // Both other modes have returned by now, so an option that belongs to one of them is refused
    // here rather than silently ignored.
    if (!options.from.empty() || !options.to.empty()) {
        throw CommandError(exit_usage, "--from and --to go with --rebuild-rollups");
    }
    if (!options.grant.empty() || !options.grant_read.empty()) {
        throw CommandError(exit_usage, "--grant and --grant-read go with --init-db");
    }
    if (options.sources.empty() && options.sources_file.empty()) {
        throw CommandError(exit_usage, "collect needs at least one SOURCE (or --sources FILE)");
    }
    // Comes after the modes that end on their own, ahead of the work that runs until stopped;
    // stop_requested is asked again for the summary.
    install_stop_request();
    // Stays without a value when --tags is absent, which leaves the choice of a tag file to each
    // source.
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
    // A given file goes before the environment, which is then not looked at. With neither the
    // token stays empty, and checked_feed takes that as no token.
    if (!options.token_file.empty()) {
        token_origin = "in " + options.token_file;
        token = token_from(options.token_file, "--token-file ");
    } else if (const char* env = std::getenv("SNAPLOG_TOKEN")) {
        token = env;
        token_origin = "of SNAPLOG_TOKEN";
    }
    TlsTrust common;
    if (!options.tls_fingerprint.empty()) {
        common.fingerprint = normalised_fingerprint(options.tls_fingerprint);
        // An empty result means the text was no fingerprint. It must be refused here, since an
        // empty one further on would read as "none given".
        if (common.fingerprint.empty()) {
            throw CommandError(exit_usage,
                               "--tls-fingerprint " + options.tls_fingerprint +
                                   ": not a SHA-256 fingerprint (SHA256: and 32 bytes of hex, as "
                                   "serve prints it)");
        }
    }
    if (!options.tls_ca.empty()) {
        if (!common.fingerprint.empty()) {
            throw CommandError(exit_usage, "--tls-ca or --tls-fingerprint, not both");
        }
        common.ca_file = path_from_text(options.tls_ca);
    }
    std::vector<std::string> files;
    std::vector<Feed> feeds;
    // Servers are checked once, now. Paths are kept as text and expanded at each listing, so that
    // logs which appear later in a folder are found.
    for (const std::string& s : options.sources) {
        if (s.compare(0, 7, "http://") == 0 || s.compare(0, 8, "https://") == 0) {
            feeds.push_back(checked_feed("", s, token, token_origin, common));
        } else {
            files.push_back(s);
        }
    }
    std::optional<SourcesFile> sources_file;
    std::vector<ListedFiles> listed_files;
    std::vector<Feed> listed_feeds;
    if (!options.sources_file.empty()) {
        sources_file.emplace(path_from_text(options.sources_file));
        // This first look throws on a mistake, so a bad sources file ends the command before
        // collecting starts. The same lists are passed again at later looks and keep their
        // contents when the file has not changed.
        sources_file->look(listed_files, listed_feeds, common, token, token_origin, line);
    }
    // Only given values are carried over, so an absent option leaves the setting at its default.
    if (options.keep_days > 0) {
        options.settings.keep_days = options.keep_days;
    }
    if (options.keep_minutes_days > 0) {
        options.settings.keep_minutes_days = options.keep_minutes_days;
    }
    if (options.keep_hours_days > 0) {
        options.settings.keep_hours_days = options.keep_hours_days;
    }
    if (!options.spill_max.empty()) {
        const auto max = parse_size(options.spill_max);
        if (!max) {
            throw CommandError(exit_usage, "--spill-max " + options.spill_max +
                                               ": not a size (bytes, or a number with K, M or G)");
        }
        options.settings.spill_max = *max;
    }
    // --spill goes first. Otherwise the place depends on the kind of database, which the second
    // argument tells: true for an SQLite file, false for PostgreSQL.
    options.settings.spill_folder =
        options.spill.empty()
            ? default_spill_folder(options.database, !is_postgresql_target(options.database))
            : path_from_text(options.spill);
    // An empty path means that no default place was found. The target is masked in the message
    // because a connection string can hold a password.
    if (options.settings.spill_folder->empty()) {
        throw CommandError(exit_usage, "give --spill DIR: there is no user's data folder (HOME "
                                       "or XDG_DATA_HOME) to keep the spill of " +
                                           masked_target(options.database) + " in");
    }
    // A steady clock, so that setting the PC's time during a long run does not distort the seconds
    // in the summary.
    const auto started = std::chrono::steady_clock::now();
    // Opened when the collector first needs it, so that a database away at
    // the start keeps the records read meanwhile in the spill; a database
    // that is no collect database is refused at once all the same.
    const bool postgresql = is_postgresql_target(options.database);
    auto store = std::make_unique<LazyStore>(
        options.database, postgresql ? masked_target(options.database) : options.database);
    try {
        // A first try to open the database. A failure that may pass, such as a server that is
        // away, is swallowed and collecting begins; any other ends the command.
        store->real();
    } catch (const StoreError& e) {
        if (!e.retryable()) {
            throw CommandError(exit_failed, e.what());
        }
    }
    const bool quiet = options.settings.quiet;
    // The first callback takes the status lines and is silenced by --quiet; the second takes the
    // warnings, which always reach stderr.
    Collector collector(*store, options.settings,
                        [quiet](const std::string& text) {
                            if (!quiet) {
                                line(text);
                            }
                        },
                        line);
    // Lives outside the lambda, so that a note is remembered from one listing to the next and told
    // once in a run.
    std::vector<std::string> said_notes;
    // Builds the complete set of sources anew at each call, so that new files in a folder and
    // changes in the sources file take effect. It refers to local variables of run_collect and
    // must not be used after it returns.
    const auto list = [&] {
        std::vector<std::string> notes;
        std::vector<std::unique_ptr<Source>> sources;
        if (sources_file) {
            // The result is not needed: the two lists are either replaced or left as they were,
            // and the code below uses them in both cases.
            sources_file->look(listed_files, listed_feeds, common, token, token_origin, line);
        }
        const std::filesystem::path database = path_from_text(options.database);
        for (SourcePath& p : expand_sources(files, database, notes)) {
            sources.push_back(std::make_unique<FileSource>(std::move(p.path), tags));
        }
        // A sources file's line with tags= gives them to its logs alone.
        for (const ListedFiles& listed : listed_files) {
            for (SourcePath& p : expand_sources({listed.source}, database, notes)) {
                sources.push_back(
                    std::make_unique<FileSource>(std::move(p.path), listed.tags ? listed.tags : tags));
            }
        }
        // Goes over both lists by pointer, without copying feeds: first the command line's
        // servers, then those of the sources file.
        for (const std::vector<Feed>* group : {&feeds, &listed_feeds}) {
            for (const Feed& f : *group) {
                sources.push_back(std::make_unique<HttpSource>(f.url, f.address, f.token,
                                                               f.tags ? f.tags : tags,
                                                               f.token_origin, f.trust));
            }
        }
        for (const std::string& n : notes) {
            // Notes are compared by their whole text, so one that changes, for example in the name
            // it gives, is told as a new one.
            if (std::find(said_notes.begin(), said_notes.end(), n) == said_notes.end()) {
                line(n);
                said_notes.push_back(n);
            }
        }
        return sources;
    };
    CollectTotals totals;
    try {
        // Everything up to here was preparation; the collector calls `list` for its sources. A
        // StoreError that gets out of it ends the command without a summary.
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
        // The summary goes to stdout, while status lines and warnings go to stderr, so the two can
        // be redirected apart.
        fmt::print("{}: {} from {} ({} new) in {:.1f} s; {}; {} skipped{}\n", store->name(),
                   plural(totals.records, "new record", "new records"),
                   plural(totals.logs, "log", "logs"), totals.new_logs, seconds,
                   plural(totals.gaps, "gap", "gaps"), plural(totals.skipped, "source", "sources"),
                   stop_requested() ? "; stopped" : "");
    }
    // Skipped sources are an error only when no log was collected at all: 0 logs and 2 skipped
    // give exit_unreadable, 3 logs and 1 skipped give exit_ok.
    if (totals.logs == 0 && totals.skipped > 0) {
        return exit_unreadable;
    }
    return exit_ok;
}

} // namespace

void add_collect_command(CLI::App& app, Command& command) {
    // Shared because the parser writes into the fields after this function has returned; the
    // callback and the command made from it each hold a copy of the pointer.
    auto options = std::make_shared<CollectOptions>();
    CLI::App* cmd = app.add_subcommand(
        "collect",
        "Gather logs (files, folders, globs, or other PCs' servers) into one database (an "
        "SQLite file, or PostgreSQL), every record exactly once; follows live logs until "
        "stopped, or --once");
    // Not marked as required, because the sources can come from --sources and the two modes that
    // end by themselves need none. run_collect checks this instead.
    cmd->add_option("SOURCE", options->sources,
                    "Log files, folders of logs, globs (*.BIN), or servers (https://HOST:PORT, "
                    "snaplog serve on another PC; http:// on this PC)")
        ->type_name("");
    cmd->add_option("--sources", options->sources_file,
                    "A file of sources, one a line: a SOURCE, then for a server its "
                    "certificate's SHA256:... or ca=FILE, and token=FILE where PCs differ, and "
                    "for any source tags=FILE (its tag file, before --tags); read again when it "
                    "changes")
        ->type_name("FILE");
    cmd->add_option("--tls-fingerprint", options->tls_fingerprint,
                    "The SHA-256 fingerprint of the https:// servers' certificate (SHA256:..., "
                    "as serve prints it)")
        ->type_name("SHA256:..");
    cmd->add_option("--tls-ca", options->tls_ca,
                    "The certificates (PEM) that the https:// servers' certificates must verify "
                    "against: the plant's CA, or a server's own certificate copied here")
        ->type_name("FILE");
    // The one option that the parser insists on, as all three modes work on a database.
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
    // The lower bound of 0.001 days is 86.4 seconds. It also keeps 0 free to mean "not given" in
    // run_collect.
    cmd->add_option("--keep", options->keep_days,
                    "Drop rows older than this many days (with --init-db: collectors may drop "
                    "rows older than this, none younger)")
        ->type_name("DAYS")
        ->check(number_between(0.001, 1e6, "days"));
    cmd->add_option("--keep-minutes", options->keep_minutes_days,
                    "Drop the rollups of a minute older than this many days (default: kept "
                    "for ever; --keep drops no rollups)")
        ->type_name("DAYS")
        ->check(number_between(0.001, 1e6, "days"));
    cmd->add_option("--keep-hours", options->keep_hours_days,
                    "Drop the rollups of an hour older than this many days (default: kept for "
                    "ever)")
        ->type_name("DAYS")
        ->check(number_between(0.001, 1e6, "days"));
    cmd->add_flag("--rebuild-rollups", options->rebuild_rollups,
                  "Make the rollups of a minute and of an hour anew from the stored rows (of "
                  "the hours --from and --to touch, default all) and end");
    // Both times stay text here and are read by select_times, so a badly written one is found when
    // the command runs, not while parsing.
    cmd->add_option("--from", options->from,
                    "With --rebuild-rollups: from this time (seconds since 1970, or ISO 8601 "
                    "as 2024-05-01T12:00:00Z)")
        ->type_name("TIME");
    cmd->add_option("--to", options->to, "With --rebuild-rollups: to this time (as --from)")
        ->type_name("TIME");
    cmd->add_option("--token-file", options->token_file,
                    "The file with the token of the servers (else SNAPLOG_TOKEN)")
        ->type_name("FILE");
    cmd->add_option("--tags", options->tags,
                    "The tag file for every source (default: for a log file the one beside it, "
                    "SNAPREC.tags.csv for SNAPREC.BIN; for a server the one it applies, which "
                    "it sends with the records; with neither, the columns go in under their "
                    "addresses); a sources file's tags=FILE goes before it")
        ->type_name("FILE");
    cmd->add_option("--spill", options->spill,
                    "Where records read while the database cannot take them are kept until it "
                    "can (default: beside an SQLite file, FILE-spill; for PostgreSQL in the "
                    "user's data folder)")
        ->type_name("DIR");
    // Taken as text because of its unit; parse_size turns it into bytes in run_collect.
    cmd->add_option("--spill-max", options->spill_max,
                    "The most the spill holds; past it no more is read until the database "
                    "takes records (default 1G)")
        ->type_name("SIZE");
    cmd->add_flag("-q,--quiet", options->settings.quiet,
                  "Only warnings: no status lines, no summary");
    // Parsing only stores the work in `command`; nothing is collected until the caller runs it.
    // `command` is held by reference and must outlive the parsing.
    cmd->callback([&command, options] { command = [options] { return run_collect(*options); }; });
}

} // namespace snaplog::cli
