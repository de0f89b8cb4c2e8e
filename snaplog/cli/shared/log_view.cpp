// The one step that opens a log for showing.
#include "shared/log_view.h"

#include "shared/exit_codes.h"
#include "shared/messages.h"

#include <fmt/core.h>

namespace snaplog::cli {

// The log is opened before the tag file is read, so an unreadable log is reported first.
LogView LogView::open(const LogOptions& options) {
    Log log = open_log(options.log);
    std::optional<TagFile> tags = log_tags(options);
    return LogView(std::move(log), std::move(tags), options);
}

// The pointers are set from the members that own the log and tags, not from the parameters, which
// are empty shells by then and die with the call. This relies on the owning members being declared
// first.
LogView::LogView(Log log, std::optional<TagFile> tags, const LogOptions& options)
    : own_log_(std::move(log)), own_tags_(std::move(tags)), log_(&*own_log_),
      tags_(own_tags_ ? &*own_tags_ : nullptr) {
    make_views(options);
    report_warnings(); // before select() may refuse the command line
    selection_ = select(*log_, options, views_);
}

LogView::LogView(const Log& log, const LogOptions& options, const TagFile* tags)
    : log_(&log), tags_(tags) {
    make_views(options);
    selection_ = select(*log_, options, views_);
}

// An owned log or tag file now lives inside this object, so its pointer must be aimed here; a
// copied one would still point into `other`. A borrowed one has an empty optional, and its pointer
// is copied as it is.
LogView::LogView(LogView&& other) noexcept
    : own_log_(std::move(other.own_log_)), own_tags_(std::move(other.own_tags_)),
      log_(own_log_ ? &*own_log_ : other.log_), tags_(own_tags_ ? &*own_tags_ : other.tags_),
      views_(std::move(other.views_)), selection_(std::move(other.selection_)) {}

// Must run before select(), which looks up tag names in views_.
void LogView::make_views(const LogOptions& options) {
    ViewOptions view;
    view.raw = options.raw;
    view.signs = options.signs;
    views_ = column_views(*log_, tags_, view);
}

std::vector<ColumnView> LogView::columns() const {
    std::vector<ColumnView> out;
    out.reserve(selection_.columns.size());
    for (const std::size_t i : selection_.columns) {
        out.push_back(views_.columns[i]);
    }
    return out;
}

void LogView::report_warnings() const {
    for (const ViewWarning& w : views_.warnings) {
        fmt::print(stderr, "snaplog: {}: warning: {}\n", w.where, w.what);
    }
}

Log open_log(const std::filesystem::path& path) {
    Log log = Log::open(path);
    for (const Problem& p : log.problems()) {
        if (p.kind == ProblemKind::partial_record) {
            fmt::print(stderr, "snaplog: {}: warning: {}; it is left out\n", name_of(path),
                       p.message);
        } else {
            print_problem(path, p);
        }
    }
    // Checked after the loop so that every problem is printed first; the exception therefore
    // carries no text of its own.
    if (!log.readable()) {
        throw CommandError(exit_unreadable, "");
    }
    return log;
}

} // namespace snaplog::cli
