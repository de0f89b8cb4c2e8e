// snaplog csv --split: one CSV file per hour, day or month of the records.
#pragma once

#include "rows/row_format.h"
#include "rows/row_options.h"

#include "snaplog/reader.h"

#include <cstdint>
#include <string>

namespace snaplog::cli {

// The period of a record time as it names a file: "2026-12-24" (day),
// "2026-12" (month), "2026-12-24-13" (hour), in UTC or, with `local`, in
// local time. An hour that the clock goes through twice (the autumn change)
// has "a" (its first pass) or "b" (its second) and its UTC offset after it in
// local time, so that names sort in time order: "2026-10-25-02a+0200" and
// "2026-10-25-02b+0100".
std::string period_of(std::uint32_t seconds, SplitPeriod period, bool local);

// Writes the selected records of `log`, each period to "STEM-PERIOD.csv" in
// the directory that options.output names (the current one when empty),
// heading (and byte-order mark) first. A file whose text is already what it
// would be is left as it is; a changed one is replaced whole; files of other
// periods are never touched. Returns exit_ok; throws CommandError when a file
// cannot be written.
int export_split(const Log& log, const Selection& selection, RowFormat format,
                 const RowOptions& options);

} // namespace snaplog::cli
