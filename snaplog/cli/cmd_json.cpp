// snaplog json: NDJSON, one object per whole record.
#include "commands.h"
#include "row_export.h"

#include <CLI/CLI.hpp>
#include <memory>

namespace snaplog::cli {

// Registers the json command; parsing only stores the call in command, and the export runs when
// the caller invokes it. The options are shared because they must outlive this function.
void add_json_command(CLI::App& app, Command& command) {
    auto options = std::make_shared<ExportOptions>();
    auto* cmd = app.add_subcommand(
        "json", "NDJSON: one object per whole record, keyed by the time heading and addresses");
    add_log_argument(*cmd, options->log);
    add_output_option(*cmd, options->output);
    add_view_options(*cmd, *options);
    cmd->callback([options, &command] {
        command = [options] { return export_rows(RowKind::json, *options); };
    });
}

} // namespace snaplog::cli
