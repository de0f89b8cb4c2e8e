// The trend's columns: the log's column views, as selected.
#include "trend/trend_columns.h"

namespace snaplog::cli {

std::vector<TrendColumn> trend_columns(const Log& log, const Selection& selection,
                                       const TagFile* tags, WordSigns signs,
                                       std::vector<std::string>& warnings) {
    ViewOptions options;
    options.signs = signs;
    ColumnViews views = column_views(log, tags, options);
    for (const ViewWarning& w : views.warnings) {
        // Said of the log (whose name the caller puts first) or of a tag's line.
        warnings.push_back(w.where == log.path().string() ? w.what : w.where + ": " + w.what);
    }
    std::vector<TrendColumn> out;
    for (const std::size_t i : selection.columns) {
        out.push_back(views.columns[i]);
    }
    return out;
}

const char* kind_name(ValueKind kind) noexcept {
    switch (kind) {
    case ValueKind::floating:
        return "float";
    case ValueKind::bit:
        return "bit";
    case ValueKind::word_unsigned:
    case ValueKind::word_signed:
        break;
    }
    return "word";
}

} // namespace snaplog::cli
