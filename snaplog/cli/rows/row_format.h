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

    // The CSV header row (time heading, then each column's heading, "name
    // [unit]") with its line end; empty for JSON.
    const std::string& heading() const noexcept { return heading_; }
    // The most bytes that write() takes for one record.
    std::size_t max_row() const noexcept { return max_row_; }
    // Writes the record's row with its line end at `p`; returns its end.
    char* write(char* p, const RecordView& r);

private:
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
