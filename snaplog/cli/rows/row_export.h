// The row exports, csv and json: one block formatter for both.
#pragma once

#include "rows/row_format.h"
#include "rows/row_options.h"

namespace snaplog::cli {

// Writes the records that `options` selects as rows of `kind`, with the CSV
// heading first, to the output that `options` names. Returns exit_ok; throws
// CommandError when the log cannot be read or the output cannot be written.
int export_rows(RowKind kind, const RowOptions& options);

} // namespace snaplog::cli
