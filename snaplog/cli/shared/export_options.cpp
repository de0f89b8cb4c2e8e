// The export commands' shared steps: choosing columns and times, opening the
// log, naming it in messages, and the output file.
#include "shared/export_options.h"

#include "shared/console.h"

#include "shared/exit_codes.h"
#include "shared/text.h"

#include "tlmhost/address_notation.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/core.h>
#include <unordered_set>

namespace snaplog::cli {

namespace {

// Two failures end in a usage error that names the option: a LocalTimeError, whose own text is
// passed on, and a text for which parse_time gives no value. The result is a plain number, so
// select has no missing value to handle.
std::int64_t time_option(const std::string& text, const char* option, bool local) {
    const auto t = [&] {
        try {
            return parse_time(text, local);
        } catch (const LocalTimeError& e) {
            throw CommandError(exit_usage, fmt::format("{} {}", option, e.what()));
        }
    }();
    if (!t) {
        throw CommandError(exit_usage,
                           fmt::format("{} {}: not a time (use seconds since 1970 or ISO 8601 "
                                       "such as 2024-05-01T12:00:00Z)",
                                       option, text));
    }
    return *t;
}

const char* severity_word(Severity s) {
    return s == Severity::warning ? "warning" : "error";
}

} // namespace

// The selection holds indexes into log.columns(), in the order the names were given. When `views`
// is passed, its columns must run parallel to the log's, because both are read with the same
// index.
Selection select(const Log& log, const ExportOptions& options, const ColumnViews* views) {
    Selection s;
    const auto columns = log.columns();
    if (options.columns.empty()) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            s.columns.push_back(i);
        }
    }
    for (const std::string& given : options.columns) {
        // "N7:0, F8:0": blanks around a name are not part of it (an address
        // text holds none).
        const std::size_t begin = given.find_first_not_of(" \t");
        // An entry of nothing but blanks is skipped, not reported as an unknown column.
        if (begin == std::string::npos) {
            continue;
        }
        // For " F8:0" begin is 1 and the last character that is no blank is at 4, so the length is
        // 4 + 1 - 1 = 4.
        const std::string wanted = given.substr(begin, given.find_last_not_of(" \t") + 1 - begin);
        const std::string key = tlmhost::fold_upper(wanted);
        const std::size_t before = s.columns.size();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const bool named = views != nullptr && views->columns[i].tagged &&
                               tlmhost::fold_upper(views->columns[i].name) == key;
            // The search goes on after a match, so one name selects every column that has it as
            // address or tag name, in the log's order. Case does not count, as both sides are
            // folded.
            if (tlmhost::fold_upper(columns[i].address()) == key || named) {
                s.columns.push_back(i);
            }
        }
        // No growth since `before` means that this name matched nothing. The message lists the
        // log's addresses, with a tag name in brackets where it differs from the heading.
        if (s.columns.size() == before) {
            std::string known;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                known += (known.empty() ? "" : ", ") + display_text(columns[i].address());
                if (views != nullptr && views->columns[i].tagged &&
                    views->columns[i].name != heading_text(columns[i].address())) {
                    known += " (" + views->columns[i].name + ")";
                }
            }
            throw CommandError(exit_usage,
                               fmt::format("--columns: {} is not a column of {} (its columns: {})",
                                           wanted, name_of(options.log),
                                           known.empty() ? "none" : known));
        }
    }
    const bool local = options.time == TimeStyle::local;
    if (!options.from.empty()) {
        s.from = time_option(options.from, "--from", local);
    }
    if (!options.to.empty()) {
        s.to = time_option(options.to, "--to", local);
    }
    // Equal times pass, which leaves the records of that one moment.
    if (s.from > s.to) {
        throw CommandError(exit_usage, "--from is later than --to");
    }
    return s;
}

// Returns one heading per column, in the log's order, that differs from the others and from
// `taken` even when case is ignored. The folded form is only the key; the heading keeps its own
// spelling.
std::vector<std::string> unique_names(const Log& log, const std::vector<std::string>& taken) {
    std::unordered_set<std::string> used;
    for (const std::string& t : taken) {
        used.insert(tlmhost::fold_upper(heading_text(t)));
    }
    std::vector<std::string> names;
    for (const Column& c : log.columns()) {
        const std::string base = heading_text(c.address());
        std::string name = base;
        // Each candidate is checked as well, not just the base. Three columns N7:0 become N7:0,
        // N7:0#2 and N7:0#3, and if N7:0#2 is already in use the next one moves on to #3.
        for (int n = 2; used.contains(tlmhost::fold_upper(name)); ++n) {
            name = base + "#" + std::to_string(n);
        }
        used.insert(tlmhost::fold_upper(name));
        names.push_back(std::move(name));
    }
    return names;
}

// Numbers repeated names as the overload for a log does, but takes the view names and `taken` as
// they are, without heading_text.
std::vector<std::string> unique_names(const ColumnViews& views,
                                      const std::vector<std::string>& taken) {
    std::unordered_set<std::string> used;
    for (const std::string& t : taken) {
        used.insert(tlmhost::fold_upper(t));
    }
    std::vector<std::string> names;
    for (const ColumnView& c : views.columns) {
        std::string name = c.name;
        for (int n = 2; used.contains(tlmhost::fold_upper(name)); ++n) {
            name = c.name + "#" + std::to_string(n);
        }
        used.insert(tlmhost::fold_upper(name));
        names.push_back(std::move(name));
    }
    return names;
}

void check_csv_style(const CsvStyle& style) {
    // With one character for both, the number 1,5 could not be told from the two fields 1 and 5.
    if (style.separator == style.decimal) {
        throw CommandError(exit_usage,
                           fmt::format("--sep {} is the decimal mark too: choose another "
                                       "separator (; goes with --decimal ,)",
                                       style.separator));
    }
}

// --raw comes first, then a file given with --tags, then the default beside the log. Only the
// default may be absent without an error; a given path goes to read_tag_file untested.
std::optional<TagFile> tags_for_export(const ExportOptions& options) {
    if (options.raw) {
        return std::nullopt;
    }
    std::filesystem::path path = options.tags;
    if (options.tags.empty()) {
        path = default_tag_path(options.log);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            return std::nullopt;
        }
    }
    try {
        return read_tag_file(path);
    } catch (const TagError& e) {
        // The message holds only if the caller reads the tags before it writes output, so keep
        // that order.
        throw CommandError(exit_failed, fmt::format("{}; nothing was written", e.what()));
    }
}

ColumnViews views_for_export(const Log& log, const ExportOptions& options,
                             const std::optional<TagFile>& tags) {
    ViewOptions view;
    view.raw = options.raw;
    view.signs = options.signs;
    ColumnViews views = column_views(log, tags ? &*tags : nullptr, view);
    // Warnings are printed here, once per call, and do not stop the export.
    print_view_warnings(views);
    return views;
}

void print_view_warnings(const ColumnViews& views) {
    for (const ViewWarning& w : views.warnings) {
        // Messages go to stderr because the export itself may be going to standard output.
        fmt::print(stderr, "snaplog: {}: warning: {}\n", w.where, w.what);
    }
}

std::string name_of(const std::filesystem::path& path) {
    return path.string();
}

void print_problem(const std::filesystem::path& path, const Problem& problem) {
    fmt::print(stderr, "snaplog: {}: {}: {}\n", name_of(path), severity_word(problem.severity),
               problem.message);
}

Log open_for_export(const std::filesystem::path& path) {
    // The lambda lets `log` be initialised straight from the try block, so that only the opening
    // is covered by the catch.
    Log log = [&] {
        try {
            return Log::open(path);
        } catch (const Error& e) {
            throw CommandError(exit_unreadable, e.what());
        }
    }();
    for (const Problem& p : log.problems()) {
        // An incomplete record is announced as a warning whatever its severity, with the note that
        // the export goes on without it.
        if (p.kind == ProblemKind::partial_record) {
            fmt::print(stderr, "snaplog: {}: warning: {}; it is left out\n", name_of(path),
                       p.message);
        } else {
            print_problem(path, p);
        }
    }
    if (!log.readable()) {
        // The message is empty because the loop above has already printed the log's problems.
        throw CommandError(exit_unreadable, "");
    }
    return log;
}

OutputTarget::OutputTarget(const std::string& spec, const std::filesystem::path& log)
    : stream_(stdout), name_("standard output"), owned_(false) {
    // The members start out as standard output that is not owned, so after this return neither
    // close() nor the destructor closes it.
    if (spec.empty() || spec == "-") {
        stream_ = export_stdout();
        return;
    }
    std::error_code ec;
    // This must come before fopen, since "wb" empties an existing file. equivalent() compares the
    // files themselves, so another spelling of the path or a link to the log is caught too. If the
    // output does not exist yet, it returns false and the file is created.
    if (std::filesystem::equivalent(spec, log, ec)) {
        throw CommandError(
            exit_usage,
            fmt::format("{} is the log itself: snaplog never writes to its input", spec));
    }
    stream_ = std::fopen(spec.c_str(), "wb");
    if (stream_ == nullptr) {
        throw CommandError(exit_failed,
                           fmt::format("cannot create {}: {}", spec, std::strerror(errno)));
    }
    name_ = spec;
    owned_ = true;
}

// A failed fclose goes unnoticed here, as a destructor should not throw. Call close() once all is
// written to learn of it; this is for the paths that leave early.
OutputTarget::~OutputTarget() {
    if (owned_ && stream_ != nullptr) {
        std::fclose(stream_);
    }
}

void OutputTarget::close() {
    if (!owned_ || stream_ == nullptr) {
        return;
    }
    std::FILE* s = stream_;
    // Cleared before fclose, because the stream is gone even when that fails: the destructor that
    // runs after the throw must not close it again. A second close() does nothing for the same
    // reason.
    stream_ = nullptr;
    // fclose writes out what is still buffered, so a full disk may show up only at this point.
    if (std::fclose(s) != 0) {
        throw CommandError(exit_failed,
                           fmt::format("cannot write {}: {}", name_, std::strerror(errno)));
    }
}

} // namespace snaplog::cli
