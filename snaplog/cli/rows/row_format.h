// Records as CSV rows (RFC 4180, with the separator and decimal mark of the
// CSV style) or NDJSON objects, with the columns as their views show them.
#pragma once

#include "rows/row_options.h"
#include "shared/log_view.h"
#include "shared/time_writer.h"

#include "snaplog/column_view.h"
#include "snaplog/reader.h"

#include <string>
#include <vector>

namespace snaplog::cli {

enum class RowKind { csv, json };

class RowFormat {
public:
    // The selected columns of the view's log, shown as its views say.
    RowFormat(RowKind kind, const LogView& view, const RowOptions& options);
    // `columns` under the time heading `time_heading` (UTF-8); a column's
    // index is where write_stored() finds its word. JSON keys are
    // `json_names`, or when empty the columns' names made unique.
    RowFormat(RowKind kind, const std::string& time_heading, const std::vector<ColumnView>& columns,
              const RowOptions& options, std::vector<std::string> json_names = {});

    // The CSV header row (time heading, then each column's heading, "name
    // [unit]") with its line end; empty for JSON.
    const std::string& heading() const noexcept { return heading_; }
    // The most bytes that write() takes for one record.
    std::size_t max_row() const noexcept { return max_row_; }
    // Writes the record's row with its line end at `p`; returns its end.
    char* write(char* p, const RecordView& r);
    // The same for a row of stored words: column c's word is raw[c.index],
    // left empty (CSV) or null (JSON) where present[c.index] is 0.
    char* write_stored(char* p, std::uint32_t time, std::span<const std::uint32_t> raw,
                       std::span<const char> present);

private:
    // The time, up to the first value.
    char* write_time(char* p, std::uint32_t time);
    // Column c's prefix.
    static char* write_prefix(char* p, const std::string& prefix);
    // The line's end.
    char* write_end(char* p) const;
    struct OutColumn {
        ColumnView view;
        std::string prefix; // the separator in CSV, ,"KEY": in JSON
    };
    RowKind kind_;
    char decimal_;
    bool quoted_time_;
    TimeWriter time_;
    std::string heading_;
    std::string time_prefix_; // {"KEY": in JSON
    std::vector<OutColumn> columns_;
    std::size_t max_row_ = 0;
};

} // namespace snaplog::cli
