// snaplog json: NDJSON, one object per whole record.
#include "commands.h"
#include "rows/row_export.h"

#include <CLI/CLI.hpp>
#include <memory>

namespace snaplog::cli {

// Sets up the json subcommand, whose callback gives the filled RowOptions to the same export_rows
// as csv, with RowKind::json.
void add_json_command(CLI::App& app, Command& command) {
    auto options = std::make_shared<RowOptions>();
    CLI::App& cmd = add_log_command(
        app, command, "json",
        "NDJSON: one object per whole record, keyed by the time heading and addresses",
        options->log, [options] { return export_rows(RowKind::json, *options); });
    add_output_option(cmd, options->output);
    add_force_flag(cmd, options->force);
    add_view_options(cmd, *options);
    // A non-empty database makes export_rows hand over to export_stored_rows before it opens a log
    // view.
    add_database_option(cmd, *options);
    add_every_option(cmd, *options);
}

} // namespace snaplog::cli
