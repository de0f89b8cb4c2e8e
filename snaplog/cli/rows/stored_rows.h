// csv and json of a collect database (--db): the rows of a time range across
// its logs and column sets, in time order; with --every, one row per minute or
// hour with each column's min, max and mean (from the rollups).
#pragma once

#include "rows/row_format.h"
#include "rows/row_options.h"

namespace snaplog::cli {

// Writes the rows of the database that `options.database` names, in the
// range and with the columns the options choose, as rows of `kind`. Returns
// exit_ok; throws CommandError when the database cannot be read or the
// output cannot be written.
int export_stored_rows(RowKind kind, const RowOptions& options);

} // namespace snaplog::cli
