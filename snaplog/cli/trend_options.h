// What plot and serve share: the options that choose a trend's columns and
// range, and the trend of a log made from them.
#pragma once

#include "export_options.h"
#include "trend_columns.h"
#include "trend_data.h"

#include <cstddef>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace snaplog::cli {

struct TrendOptions {
    ExportOptions view; // log, columns, from, to, local time, signed words
    std::size_t points = default_trend_points;
    std::filesystem::path tags; // empty: the log's own tag file, if there is one
};

// Adds --columns, --local, --signed, --tags and --points, and with `range`
// --from and --to.
void add_trend_options(CLI::App& cmd, TrendOptions& options, bool range = true);

// The tag file the options name, or the log's own (default_tag_path) when
// they name none and it exists; nullopt when there is none. Throws
// CommandError (exit_usage) when the file cannot be read or is not sound.
std::optional<TagFile> trend_tags(const TrendOptions& options);

// The columns of `log` that the options choose, as the trend shows them with
// `tags`, and the views' warnings. Throws CommandError (exit_usage) for a
// column that is not in the log or a time that cannot be read.
std::vector<TrendColumn> trend_columns_of(const Log& log, const TrendOptions& options,
                                          const TagFile* tags, Selection& selection,
                                          std::vector<std::string>& warnings);

// The page's facts about `log`, before its problems and the range asked for.
TrendMeta trend_meta(const Log& log, const TrendOptions& options);

} // namespace snaplog::cli
