// snaplog plot: the trend page of a log, one self-contained HTML file.
#include "commands.h"
#include "shared/exit_codes.h"
#include "shared/log_view.h"
#include "shared/messages.h"
#include "shared/output_target.h"
#include "trend/trend_options.h"
#include "trend/trend_page.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>
#include <memory>

namespace snaplog::cli {

namespace {

struct PlotOptions {
    TrendOptions trend;
    std::string output;
};

int run_plot(const PlotOptions& options) {
    const std::filesystem::path& path = options.trend.view.log;
    const LogView view = LogView::open(options.trend.view);
    const Log& log = view.log();
    const Selection& selection = view.selection();
    const std::vector<ColumnView> columns = view.columns();
    OutputTarget target(options.output, path);

    TrendRange range;
    range.from = selection.from;
    range.to = selection.to;
    RecordChecker checker(log);
    const TrendSeries series = sample_log(log, columns, range, options.trend.points, &checker);

    TrendMeta meta = trend_meta(log, options.trend);
    meta.problems = checker.problems(log.problems());
    if (!options.trend.view.from.empty()) {
        meta.from = selection.from;
    }
    if (!options.trend.view.to.empty()) {
        meta.to = selection.to;
    }
    const std::string page = trend_page(meta.title, trend_json(meta, columns, series));
    if (std::fwrite(page.data(), 1, page.size(), target.stream()) != page.size()) {
        throw CommandError(exit_failed, fmt::format("cannot write {}", target.name()));
    }
    target.close();
    const std::string shown = series.envelope ? fmt::format("min/max of {} buckets of {} s",
                                                            series.times.size(), series.width)
                                              : "every record";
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
    add_trend_options(cmd, options->trend);
}

} // namespace snaplog::cli
