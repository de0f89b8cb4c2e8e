// One record as a CSV row or an NDJSON object, written straight into a buffer.
#include "row_format.h"

#include "text.h"
#include "values.h"

#include <cstring>

namespace snaplog::cli {

// The constructor works out once what is the same for each record: the heading, the text before
// each value and the longest possible row. write() then copies these and formats the values
// without checking for room, so its caller must provide max_row() bytes at `p`.
RowFormat::RowFormat(RowKind kind, const Log& log, const Selection& selection,
                     const ExportOptions& options)
    : kind_(kind), signed_words_(options.signed_words),
      quoted_time_(kind == RowKind::json && options.time != TimeStyle::epoch), time_(options.time) {
    const std::string time_heading(log.time_heading());
    if (kind == RowKind::csv) {
        heading_ = csv_field(time_heading);
        for (const std::size_t i : selection.columns) {
            heading_ += "," + csv_field(log.columns()[i].address());
            columns_.push_back({i, log.columns()[i].is_float(), ","});
        }
        heading_ += "\r\n";
    } else {
        // Keys must differ: a repeated address gets "#2", "#3"...
        const std::vector<std::string> names = unique_names(log, {time_heading});
        time_prefix_ = "{" + json_string(to_utf8(time_heading)) + ":";
        for (const std::size_t i : selection.columns) {
            // `names` is indexed by the log's column, like `i`, so a repeated address keeps its
            // suffix whichever columns are selected.
            columns_.push_back({i, log.columns()[i].is_float(), "," + json_string(names[i]) + ":"});
        }
    }
    // Two bytes for the quotes around the time, two for the row's end (\r\n or }\n). Three CSV
    // columns add 3 x (1 + max_value_text).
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
    // JSON has no number for NaN or infinity, so they become null there.
    const NonFinite non_finite = kind_ == RowKind::json ? NonFinite::json_null : NonFinite::text;
    for (const OutColumn& c : columns_) {
        if (c.prefix.size() == 1) {
            *p++ = ',';
        } else {
            std::memcpy(p, c.prefix.data(), c.prefix.size());
            p += c.prefix.size();
        }
        p = write_value(p, r.raw(c.index), c.is_float, signed_words_, non_finite);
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
