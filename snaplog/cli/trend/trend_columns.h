// The columns of a trend as people read them: the column views of the log
// (names, units, kinds, scaling from its tags) that the selection chooses.
#pragma once

#include "shared/export_options.h"

#include "snaplog/column_view.h"
#include "snaplog/reader.h"
#include "snaplog/tags.h"

#include <vector>

namespace snaplog::cli {

using TrendColumn = ColumnView;

// The selected columns of `log`, in the selection's order, with `tags` (null:
// none) applied. Adds the views' warnings to `warnings`.
std::vector<TrendColumn> trend_columns(const Log& log, const Selection& selection,
                                       const TagFile* tags, WordSigns signs,
                                       std::vector<std::string>& warnings);

// How the page draws a kind: "word", "float" or "bit".
const char* kind_name(ValueKind kind) noexcept;

} // namespace snaplog::cli
