// snaplog csv and snaplog json: one row or object per whole record.
#include "commands.h"
#include "exit_codes.h"
#include "out_buffer.h"
#include "progress.h"
#include "row_format.h"

namespace snaplog::cli {

namespace {

int export_rows(RowKind kind, const ExportOptions& options) {
    const Log log = open_for_export(options.log);
    const Selection selection = select(log, options);
    OutputTarget target(options.output, options.log);
    OutBuffer out(target.stream(), target.name());
    RowFormat format(kind, log, selection, options);
    out.append(format.heading());

    // Taken once, as the space reserved in the buffer for each row, so a row must never need more
    // than this.
    const std::size_t row_max = format.max_row();
    Progress progress(log.record_count(), target.stream());
    RecordCursor cursor = log.records();
    while (const auto r = cursor.next()) {
        // Progress counts every record read, including those the selection leaves out, so it keeps
        // moving through a long stretch that exports nothing.
        progress.update(r->index());
        if (selection.contains(r->time())) {
            out.commit(format.write(out.reserve(row_max), *r));
        }
    }
    // Rows may still sit in the buffer, so it is flushed before the target is closed.
    out.flush();
    target.close();
    return exit_ok;
}

} // namespace

int run_csv(const ExportOptions& options) {
    return export_rows(RowKind::csv, options);
}

int run_json(const ExportOptions& options) {
    return export_rows(RowKind::json, options);
}

} // namespace snaplog::cli
