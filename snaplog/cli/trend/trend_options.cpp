// The trend options of plot and serve.
#include "trend/trend_options.h"

#include "shared/command_options.h"
#include "shared/exit_codes.h"
#include "shared/text.h"

#include <CLI/CLI.hpp>

namespace snaplog::cli {

void add_trend_options(CLI::App& cmd, TrendOptions& o, bool range) {
    cmd.add_flag_callback(
        "--local", [&o] { o.view.time = TimeStyle::local; },
        "Show local time at first (the page switches between local time and UTC); "
        "--from and --to without a zone are local time");
    add_selection_options(cmd, o.view, range);
    cmd.add_option("--tags", o.view.tags,
                   "Names, units and scaling of the columns from this tag file (default: the "
                   "log's name with .tags.csv, beside it, when there is one)")
        ->type_name("FILE");
    cmd.add_option("--points", o.points,
                   "Values per column at most: up to this many records are shown one by one; "
                   "more become half as many time buckets, each with its min and max")
        ->check(CLI::Range(std::size_t{10}, std::size_t{1'000'000}))
        ->capture_default_str();
}

TrendMeta trend_meta(const Log& log, const TrendOptions& options) {
    TrendMeta meta;
    meta.log_name = to_utf8(log.path().filename().string());
    meta.title = meta.log_name;
    meta.log_records = log.record_count();
    if (log.record_count() > 0) {
        meta.first_time = log.record(0).time;
        meta.last_time = log.record(log.record_count() - 1).time;
    }
    meta.created = log.header().ctime;
    meta.points = options.points;
    meta.local = options.view.time == TimeStyle::local;
    return meta;
}

} // namespace snaplog::cli
