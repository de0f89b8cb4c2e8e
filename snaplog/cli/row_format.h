// Records as CSV rows (RFC 4180) or NDJSON objects.
#pragma once

#include "export_options.h"
#include "time_writer.h"

#include "snaplog/reader.h"

#include <string>
#include <vector>

namespace snaplog::cli {

enum class RowKind { csv, json };

class RowFormat {
public:
    RowFormat(RowKind kind, const Log& log, const Selection& selection,
              const ExportOptions& options);

    // The CSV header row (time heading, then the address texts) with its line
    // end; empty for JSON.
    const std::string& heading() const noexcept { return heading_; }
    // The most bytes that write() takes for one record.
    std::size_t max_row() const noexcept { return max_row_; }
    // Writes the record's row with its line end at `p`; returns its end.
    char* write(char* p, const RecordView& r);

private:
    struct OutColumn {
        std::size_t index;
        bool is_float;
        std::string prefix; // "," in CSV, ,"KEY": in JSON
    };
    RowKind kind_;
    bool signed_words_;
    bool quoted_time_;
    TimeWriter time_;
    std::string heading_;
    std::string time_prefix_; // {"KEY": in JSON
    std::vector<OutColumn> columns_;
    std::size_t max_row_ = 0;
};

} // namespace snaplog::cli
