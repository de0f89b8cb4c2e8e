// What plot and serve share: the options that choose a trend's columns and
// range, and the trend of a log made from them.
#pragma once

#include "shared/log_options.h"
#include "trend/trend_data.h"

#include <cstddef>
#include <string>

namespace CLI {
class App;
}

namespace snaplog::cli {

struct TrendOptions {
    LogOptions view; // log, columns, from, to, local time, signed words, tags
    std::size_t points = default_trend_points;
    TrendAxis axis = TrendAxis::time; // the x axis the page opens with
};

// Adds --columns, --local, --signed, --unsigned, --tags, --points and --x, and with `range`
// --from and --to.
void add_trend_options(CLI::App& cmd, TrendOptions& options, bool range = true);

// The page's facts about `log`, before its problems and the range asked for.
TrendMeta trend_meta(const Log& log, const TrendOptions& options);

} // namespace snaplog::cli
