// Rows of a collect database, as csv or json.
#include "rows/stored_rows.h"

#include "shared/exit_codes.h"
#include "shared/out_buffer.h"
#include "shared/output_target.h"
#include "store/stored_table.h"

#include <vector>

namespace snaplog::cli {

int export_stored_rows(RowKind kind, const RowOptions& options) {
    check_csv_style(options.csv);
    if (options.split != SplitPeriod::none) {
        throw CommandError(exit_usage, "--split writes the files of a log; it does not take --db");
    }
    std::unique_ptr<Store> store = open_stored(options);
    try {
        const TimeRange range = stored_range(options);
        const StoredTable table = stored_table(*store, range, options);
        RowFormat format(kind, "DATE/TIME", table.columns, options);
        OutputTarget target(options.output, options.database, options.force);
        OutBuffer out(target.stream(), target.name());
        if (kind == RowKind::csv && options.csv.bom) {
            out.append(utf8_bom);
        }
        out.append(format.heading());
        std::vector<char> row(format.max_row());
        read_table(*store, table, range,
                   [&](const StoredRecord& r, std::span<const std::uint32_t> words,
                       std::span<const char> present) {
                       char* end = format.write_stored(row.data(), r.words[0], words, present);
                       out.append(std::string_view(row.data(),
                                                   static_cast<std::size_t>(end - row.data())));
                       return true;
                   });
        out.flush();
        target.close();
    } catch (const StoreError& e) {
        throw CommandError(exit_failed, e.what());
    }
    return exit_ok;
}

} // namespace snaplog::cli
