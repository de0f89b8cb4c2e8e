// One record as a CSV row or an NDJSON object, written straight into a buffer.
#include "rows/row_format.h"

#include "shared/text.h"
#include "shared/values.h"

#include <cstring>

namespace snaplog::cli {

RowFormat::RowFormat(RowKind kind, const LogView& view, const RowOptions& options)
    : kind_(kind), decimal_(kind == RowKind::csv ? options.csv.decimal : '.'),
      quoted_time_(kind == RowKind::json && options.time != TimeStyle::epoch),
      time_(options.time, options.sheet_times) {
    const ColumnViews& views = view.views();
    const Selection& selection = view.selection();
    const std::string time_heading = heading_text(view.log().time_heading());
    if (kind == RowKind::csv) {
        const char sep = options.csv.separator;
        heading_ = csv_text_cell(time_heading, sep);
        for (const std::size_t i : selection.columns) {
            heading_ += sep + csv_text_cell(views.columns[i].heading(), sep);
            columns_.push_back({views.columns[i], std::string(1, sep)});
        }
        heading_ += "\r\n";
    } else {
        // Keys must differ: a repeated name gets "#2", "#3"...
        const std::vector<std::string> names = unique_names(view_names(views), {time_heading});
        time_prefix_ = "{" + json_string(time_heading) + ":";
        for (const std::size_t i : selection.columns) {
            columns_.push_back({views.columns[i], "," + json_string(names[i]) + ":"});
        }
    }
    max_row_ = time_prefix_.size() + max_time_text + 2 + 2;
    for (const OutColumn& c : columns_) {
        max_row_ += c.prefix.size() + max_value_text;
    }
}

char* RowFormat::write(char* p, const RecordView& r) {
    std::memcpy(p, time_prefix_.data(), time_prefix_.size());
    p += time_prefix_.size();
    if (quoted_time_) {
        *p++ = '"';
    }
    p = time_.write(p, r.time());
    if (quoted_time_) {
        *p++ = '"';
    }
    const NonFinite non_finite = kind_ == RowKind::json ? NonFinite::json_null : NonFinite::text;
    for (const OutColumn& c : columns_) {
        if (c.prefix.size() == 1) {
            *p++ = c.prefix[0];
        } else {
            std::memcpy(p, c.prefix.data(), c.prefix.size());
            p += c.prefix.size();
        }
        p = write_value(p, c.view, r.raw(c.view.index), decimal_, non_finite);
    }
    if (kind_ == RowKind::csv) {
        *p++ = '\r';
    } else {
        *p++ = '}';
    }
    *p++ = '\n';
    return p;
}

} // namespace snaplog::cli
