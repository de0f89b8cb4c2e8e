// What every command that shows a log shares: the log, the time style, the
// columns and time range chosen, the tag file and how words read; and the
// columns and times those settings select in an opened log.
#pragma once

#include "shared/time_writer.h"

#include "snaplog/column_view.h"
#include "snaplog/reader.h"
#include "snaplog/tags.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace snaplog::cli {

struct LogOptions {
    std::filesystem::path log;
    std::filesystem::path database;   // --db FILE: a collect database instead of the log
    TimeStyle time = TimeStyle::utc;
    WordSigns signs = WordSigns::plant; // --signed, --unsigned
    std::vector<std::string> columns; // address texts or tag names; empty: all
    std::string from;                 // empty: no lower bound
    std::string to;                   // empty: no upper bound
    std::string tags;                 // --tags FILE; empty: the default beside the log
    bool raw = false;                 // --raw: stored values, no tags, no bits
};

struct Selection {
    std::vector<std::size_t> columns; // indices into the log's columns, in output order
    std::int64_t from = std::numeric_limits<std::int64_t>::min();
    std::int64_t to = std::numeric_limits<std::int64_t>::max();
    bool contains(std::uint32_t t) const noexcept { return t >= from && t <= to; }
};

// The columns and time range that the options choose. An address selects
// every column of that text, a tag's name the columns its view names, letters
// of any case. Throws CommandError (exit_usage) for a column that is not in
// the log or a time that cannot be read.
Selection select(const Log& log, const LogOptions& options, const ColumnViews& views);
// The time range of --from and --to alone, into `s`. Throws CommandError
// (exit_usage) for a time that cannot be read, or --from after --to.
void select_times(const LogOptions& options, Selection& s);

// The tag file a command uses: the one --tags names (CommandError, exit_failed,
// when it cannot be read or is not sound: "FILE:LINE: ..."), else the default
// beside the log when it exists (the same when it is not sound), else none.
// Nothing is read with --raw.
std::optional<TagFile> log_tags(const LogOptions& options);

} // namespace snaplog::cli
