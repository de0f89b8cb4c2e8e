// snaplog csv: RFC 4180 CSV, a header row and one row per whole record.
#include "commands.h"
#include "row_export.h"

#include <CLI/CLI.hpp>
#include <memory>

namespace snaplog::cli {

void add_csv_command(CLI::App& app, Command& command) {
    auto options = std::make_shared<ExportOptions>();
    auto* cmd =
        app.add_subcommand("csv", "RFC 4180 CSV: a header row (\"name [unit]\" with tags), then one row per whole "
                          "record; with --split one file per hour, day or month");
    add_log_argument(*cmd, options->log);
    add_output_option(*cmd, options->output);
    add_view_options(*cmd, *options);
    add_csv_style_options(*cmd, *options, true);
    cmd->callback([options, &command] {
        command = [options] { return export_rows(RowKind::csv, *options); };
    });
}

} // namespace snaplog::cli
