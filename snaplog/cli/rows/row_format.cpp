// One record as a CSV row or an NDJSON object, written straight into a buffer.
#include "rows/row_format.h"

#include "shared/text.h"
#include "shared/values.h"

#include <cstring>

namespace snaplog::cli {

namespace {

// Keeps the order of selection().columns. selected_keys() walks the same list, so entry i of both
// belongs to the same column, and the constructor pairs them by position.
std::vector<ColumnView> selected_views(const LogView& view) {
    std::vector<ColumnView> out;
    for (const std::size_t i : view.selection().columns) {
        out.push_back(view.views().columns[i]);
    }
    return out;
}

// The JSON keys of the selected columns: unique over every column of the log.
std::vector<std::string> selected_keys(const LogView& view) {
    // Names are made unique over all columns before the selected ones are picked, so a column
    // keeps its key whichever others are selected.
    const std::vector<std::string> all = unique_names(view_names(view.views()),
                                                      {heading_text(view.log().time_heading())});
    std::vector<std::string> out;
    for (const std::size_t i : view.selection().columns) {
        out.push_back(all[i]);
    }
    return out;
}

} // namespace

RowFormat::RowFormat(RowKind kind, const LogView& view, const RowOptions& options)
    : RowFormat(kind, heading_text(view.log().time_heading()), selected_views(view), options,
                selected_keys(view)) {}

RowFormat::RowFormat(RowKind kind, const std::string& time_heading,
                     const std::vector<ColumnView>& columns, const RowOptions& options,
                     std::vector<std::string> json_names)
    : kind_(kind), decimal_(kind == RowKind::csv ? options.csv.decimal : '.'),
      quoted_time_(kind == RowKind::json && options.time != TimeStyle::epoch),
      time_(options.time, options.sheet_times) {
    // The separator is each column's prefix, not a suffix, so no row ends in one: with ; and
    // columns A and B under T the heading is T;A;B and its line end. time_prefix_ stays empty
    // here.
    if (kind == RowKind::csv) {
        const char sep = options.csv.separator;
        heading_ = csv_text_cell(time_heading, sep);
        for (const ColumnView& c : columns) {
            heading_ += sep + csv_text_cell(c.heading(), sep);
            columns_.push_back({c, std::string(1, sep)});
        }
        heading_ += "\r\n";
    } else {
        // Keys must differ: a repeated name gets "#2", "#3"...
        std::vector<std::string> names = std::move(json_names);
        // Names that are passed in must number at least as many as the columns, since names[i] is
        // read below without a check.
        if (names.empty()) {
            for (const ColumnView& c : columns) {
                names.push_back(c.name);
            }
            names = unique_names(names, {time_heading});
        }
        time_prefix_ = "{" + json_string(time_heading) + ":";
        for (std::size_t i = 0; i < columns.size(); ++i) {
            columns_.push_back({columns[i], "," + json_string(names[i]) + ":"});
        }
    }
    // The writers never check for room, so this bound must cover all they write: the first 2 is
    // for the quotes around a time, the second for the two bytes of write_end(). A CSV row of
    // three columns gets max_time_text + 4 + 3 x (1 + max_value_text). Whatever adds a byte to a
    // row must be counted here too.
    max_row_ = time_prefix_.size() + max_time_text + 2 + 2;
    for (const OutColumn& c : columns_) {
        max_row_ += c.prefix.size() + max_value_text;
    }
}

char* RowFormat::write_time(char* p, std::uint32_t time) {
    std::memcpy(p, time_prefix_.data(), time_prefix_.size());
    p += time_prefix_.size();
    if (quoted_time_) {
        *p++ = '"';
    }
    p = time_.write(p, time);
    if (quoted_time_) {
        *p++ = '"';
    }
    return p;
}

char* RowFormat::write_prefix(char* p, const std::string& prefix) {
    if (prefix.size() == 1) {
        *p++ = prefix[0];
    } else {
        std::memcpy(p, prefix.data(), prefix.size());
        p += prefix.size();
    }
    return p;
}

char* RowFormat::write_end(char* p) const {
    if (kind_ == RowKind::csv) {
        *p++ = '\r';
    } else {
        *p++ = '}';
    }
    *p++ = '\n';
    return p;
}

char* RowFormat::write(char* p, const RecordView& r) {
    p = write_time(p, r.time());
    // JSON has no number for NaN or infinity, so those values become null there; CSV has text for
    // them.
    const NonFinite non_finite = kind_ == RowKind::json ? NonFinite::json_null : NonFinite::text;
    for (const OutColumn& c : columns_) {
        p = write_prefix(p, c.prefix);
        // The word is found by the column's own index, not by its place in columns_, which differ
        // once only some columns are selected.
        p = write_value(p, c.view, r.raw(c.view.index), decimal_, non_finite);
    }
    return write_end(p);
}

char* RowFormat::write_stored(char* p, std::uint32_t time, std::span<const std::uint32_t> raw,
                              std::span<const char> present) {
    p = write_time(p, time);
    const NonFinite non_finite = kind_ == RowKind::json ? NonFinite::json_null : NonFinite::text;
    for (const OutColumn& c : columns_) {
        p = write_prefix(p, c.prefix);
        // The prefix is already written, so an absent value still holds its place: 1, absent, 3
        // gives ,1,,3 after the time in CSV. Its word in raw is not read.
        if (present[c.view.index] != 0) {
            p = write_value(p, c.view, raw[c.view.index], decimal_, non_finite);
        } else if (kind_ == RowKind::json) {
            std::memcpy(p, "null", 4);
            p += 4;
        }
    }
    return write_end(p);
}

} // namespace snaplog::cli
