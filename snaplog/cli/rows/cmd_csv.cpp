// snaplog csv: RFC 4180 CSV, a header row and one row per whole record.
#include "commands.h"
#include "rows/row_export.h"

#include <CLI/CLI.hpp>
#include <memory>

namespace snaplog::cli {

// Sets up the csv subcommand: its options fill one RowOptions, which the command's callback passes
// to export_rows with RowKind::csv.
void add_csv_command(CLI::App& app, Command& command) {
    // Shared ownership: the callback's copy of the pointer keeps the options alive after this
    // function returns.
    auto options = std::make_shared<RowOptions>();
    CLI::App& cmd = add_log_command(
        app, command, "csv",
        "RFC 4180 CSV: a header row (\"name [unit]\" with tags), then one row per whole "
        "record; with --split one file per hour, day or month",
        options->log, [options] { return export_rows(RowKind::csv, *options); });
    add_output_option(cmd, options->output);
    add_force_flag(cmd, options->force);
    add_view_options(cmd, *options);
    add_database_option(cmd, *options);
    // Nonzero without a database, it makes export_rows throw a usage error.
    add_every_option(cmd, *options);
    add_csv_style_options(cmd, *options, true);
}

} // namespace snaplog::cli
