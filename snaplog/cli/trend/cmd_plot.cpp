// snaplog plot: the trend page of a log, one self-contained HTML file.
#include "commands.h"
#include "shared/console.h"
#include "shared/exit_codes.h"
#include "shared/log_view.h"
#include "shared/messages.h"
#include "shared/output_target.h"
#include "shared/text.h"
#include "trend/stored_trend.h"
#include "trend/trend_options.h"
#include "trend/trend_page.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <memory>

namespace snaplog::cli {

namespace {

struct PlotOptions {
    TrendOptions trend;
    std::string output;
    bool force = false; // write over a file that is a log
};

void write_page(std::string_view title, const std::string& data_json, OutputTarget& target) {
    if (!write_trend_page(target.stream(), title, data_json)) {
        throw write_error(target.stream(), target.name());
    }
    target.close();
}

// Words for the summary line: 500 buckets of width 20 give "min/max of 500 buckets of 20 records"
// on the record axis and "of 20 s" on the time axis. Without an envelope the series holds single
// records.
std::string shown_as(const TrendSeries& series) {
    return series.envelope
               ? fmt::format("min/max of {} buckets of {} {}", series.x.size(), series.width,
                             series.axis == TrendAxis::record ? "records" : "s")
               : "every record";
}

// The trend of a time range of a collect database.
int run_plot_stored(const PlotOptions& options) {
    const LogOptions& view = options.trend.view;
    std::unique_ptr<Store> store = open_stored(view);
    try {
        const TimeRange range = stored_range(view);
        const StoredTable table = stored_table(*store, range, view);
        OutputTarget target(options.output, view.database, options.force);
        StoredTrend trend = sample_stored(*store, table, range, options.trend.points);
        TrendMeta& meta = trend.meta;
        describe_stored(meta, options.trend, range);
        write_page(meta.title, trend_json(meta, table.columns, trend.series), target);
        fmt::print(stderr, "snaplog: {}: {} rows, {} columns ({}) in {}\n",
                   path_text(view.database), trend.series.records, table.columns.size(),
                   shown_as(trend.series), target.name());
    } catch (const StoreError& e) {
        throw CommandError(exit_failed, e.what());
    }
    return exit_ok;
}

int run_plot(const PlotOptions& options) {
#if defined(__GLIBC__)
    // Each step of a plot (the records kept, the values, their text, the
    // page) takes megabytes and frees those of the step before. The heap
    // grows by 32 MiB at a time (address space, not memory) and keeps what
    // is freed, so that a step reuses the pages the one before touched:
    // memory asked of the system anew costs a fault per page, and more so
    // with the pass's threads faulting at once.
    mallopt(M_TOP_PAD, 32 << 20);
#endif
    if (!options.trend.view.database.empty()) {
        return run_plot_stored(options);
    }
    const std::filesystem::path& path = options.trend.view.log;
    const LogView view = LogView::open(options.trend.view);
    const Log& log = view.log();
    const Selection& selection = view.selection();
    const std::vector<ColumnView> columns = view.columns();
    OutputTarget target(options.output, path, options.force);

    TrendRange range;
    range.from = selection.from;
    range.to = selection.to;
    RecordChecker checker(log);
    const TrendSeries series =
        sample_log(log, columns, range, options.trend.points, options.trend.axis, &checker);

    TrendMeta meta = trend_meta(log, options.trend);
    meta.problems = checker.problems(log.problems());
    if (!options.trend.view.from.empty()) {
        meta.from = selection.from;
    }
    if (!options.trend.view.to.empty()) {
        meta.to = selection.to;
    }
    write_page(meta.title, trend_json(meta, columns, series), target);
    const std::string shown = shown_as(series);
    fmt::print(stderr, "snaplog: {}: {} record{}, {} column{} ({}) in {}\n", name_of(path),
               series.records, series.records == 1 ? "" : "s", columns.size(),
               columns.size() == 1 ? "" : "s", shown, target.name());
    return exit_ok;
}

} // namespace

void add_plot_command(CLI::App& app, Command& command) {
    auto options = std::make_shared<PlotOptions>();
    CLI::App& cmd = add_log_command(
        app, command, "plot",
        "The trend page: one HTML file that needs no network, with an interactive chart "
        "of the records (min/max envelopes per time bucket for large ranges)",
        options->trend.view.log, [options] { return run_plot(*options); });
    cmd.add_option("-o,--output", options->output, "The HTML file to write (- for standard output)")
        ->required()
        ->type_name("FILE");
    add_force_flag(cmd, options->force);
    add_trend_options(cmd, options->trend);
    add_database_option(cmd, options->trend.view);
}

} // namespace snaplog::cli
