// A log opened for showing: the log, its tag file, its column views, the
// columns and times that the options choose, and the warnings about them.
// Every command that shows a log (csv, json, tail, sqlite, info, plot, serve)
// makes one here and reports its warnings through it.
#pragma once

#include "shared/log_options.h"

#include "snaplog/column_view.h"
#include "snaplog/reader.h"
#include "snaplog/tags.h"

#include <optional>
#include <vector>

namespace snaplog::cli {

class LogView {
public:
    // Opens the log that `options` names and applies them: prints the log's
    // problems on stderr (a partial record at the end as a warning that it is
    // left out), reads the tag file, makes the views and prints their
    // warnings, then selects. Throws what open_log() throws when the log or
    // its records cannot be read; CommandError with exit_failed for a tag
    // file that cannot be read or is not sound, with exit_usage for a column
    // or time that the log does not have (select()).
    static LogView open(const LogOptions& options);

    // The view of a log opened elsewhere (one that is followed), with the tag
    // file read before (null: none); `log` and `tags` must outlive it. Prints
    // nothing: report_warnings() does. Throws CommandError (exit_usage) as
    // select() does.
    LogView(const Log& log, const LogOptions& options, const TagFile* tags);

    LogView(LogView&& other) noexcept;
    LogView& operator=(LogView&&) = delete;
    LogView(const LogView&) = delete;
    LogView& operator=(const LogView&) = delete;

    const Log& log() const noexcept { return *log_; }
    // The tag file applied, or null.
    const TagFile* tags() const noexcept { return tags_; }
    // Every column of the log as it is shown, in the log's order.
    const ColumnViews& views() const noexcept { return views_; }
    const Selection& selection() const noexcept { return selection_; }
    // The selected columns' views, in the selection's order.
    std::vector<ColumnView> columns() const;
    // What does not fit: an address the notation does not know, a tag that
    // names no column.
    const std::vector<ViewWarning>& warnings() const noexcept { return views_.warnings; }
    // Prints every warning on stderr: "snaplog: WHERE: warning: WHAT".
    void report_warnings() const;

private:
    LogView(Log log, std::optional<TagFile> tags, const LogOptions& options);
    // The views of the log with the tags applied, and no selection yet.
    void make_views(const LogOptions& options);

    std::optional<Log> own_log_;      // when open() opened it
    std::optional<TagFile> own_tags_; // when open() read it
    const Log* log_;
    const TagFile* tags_;
    ColumnViews views_;
    Selection selection_;
};

// Opens the log at `path` for showing: prints its problems on stderr and
// throws CommandError (exit_unreadable) when its records cannot be read; a
// partial record at the end is left out with a warning. Throws Error (which
// main() ends with exit_unreadable as well) when the file cannot be opened.
Log open_log(const std::filesystem::path& path);

} // namespace snaplog::cli
