// The trend options of plot and serve.
#include "trend/trend_options.h"

#include "shared/command_options.h"
#include "shared/exit_codes.h"
#include "shared/text.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>
#include <map>

namespace snaplog::cli {

// Registers the trend options with CLI11 and, after the parse, turns them and a log into the facts
// the page states. The option callbacks keep a reference to the options struct, so it must outlive
// the parse. The metadata step copies the points, local time and axis that the parse left there,
// so it has to come later. It leaves the range asked for and the problems at their defaults.
void add_trend_options(CLI::App& cmd, TrendOptions& o, bool range) {
    cmd.add_flag_callback(
        "--local", [&o] { o.view.time = TimeStyle::local; },
        range ? "Show local time at first (the page switches between local time and UTC); "
                "--from and --to without a zone are local time"
              : "Show local time at first (the page switches between local time and UTC)");
    add_selection_options(cmd, o.view, range);
    cmd.add_option("--tags", o.view.tags, tags_option_help)->type_name("FILE");
    // The help text quotes o.points as it stands at this call, so a different default must be set
    // before it.
    cmd.add_option("--points", o.points,
                   fmt::format("Values per column at most, from 10 to 1000000 (default {}): up "
                               "to this many records are shown one by one; more become half as "
                               "many time buckets, each with its min and max",
                               o.points))
        ->type_name("N")
        ->check(whole_number_between(10, 1'000'000, "points"));
    cmd.add_option_function<std::string>(
           "--x",
           [&o](const std::string& text) {
               // CLI11 runs the check below before this callback, so a text other than record
               // simply means time here.
               o.axis = text == "record" ? TrendAxis::record : TrendAxis::time;
           },
           "The x axis: time (the default; the records of one second spread across it in "
           "their order, not at measured times) or record (record numbers, for a log whose "
           "rate changes or whose clock jumps)")
        ->type_name("AXIS")
        ->check(one_of({"time", "record"}, "an x axis"));
}

TrendMeta trend_meta(const Log& log, const TrendOptions& options) {
    TrendMeta meta;
    meta.log_name = utf8_or_latin1(path_text(log.path().filename()));
    meta.title = meta.log_name;
    meta.log_records = log.record_count();
    // An empty log has no record 0, and its count less one would wrap around; both times then stay
    // unset and trend_json writes them as null.
    if (log.record_count() > 0) {
        meta.first_time = log.record(0).time;
        meta.last_time = log.record(log.record_count() - 1).time;
    }
    meta.created = log.header().ctime;
    meta.points = options.points;
    meta.local = options.view.time == TimeStyle::local;
    meta.axis = options.axis;
    return meta;
}

} // namespace snaplog::cli
