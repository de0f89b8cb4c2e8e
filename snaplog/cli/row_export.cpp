// The row exports, csv and json: one row or object per whole record.
//
// Formatting floats is most of the work, so blocks of records are formatted on
// several threads and written in their order. A bounded number of blocks is in
// flight, which bounds the memory: about 2 x threads x (block + its text).
#include "row_export.h"

#include "csv_split.h"
#include "exit_codes.h"
#include "out_buffer.h"
#include "progress.h"
#include "row_format.h"

#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <thread>

namespace snaplog::cli {

namespace {

// Records per block: about this many bytes of the log.
constexpr std::uint64_t block_bytes = 128 * 1024;
constexpr unsigned max_threads = 8;

struct Block {
    std::unique_ptr<char[]> text; // room for the longest rows; `size` bytes used
    std::size_t size = 0;
    std::uint64_t end = 0; // index after the block's last record
};

// The rows of records [first, end) that the selection keeps. The room is not
// cleared first: only the bytes written are used, and clearing the room for
// the longest rows costs more than writing the usual ones.
Block format_block(const Log& log, RowFormat format, const Selection& selection,
                   std::uint64_t first, std::uint64_t end) {
    Block block;
    block.text.reset(new char[static_cast<std::size_t>(end - first) * format.max_row()]);
    block.end = end;
    char* p = block.text.get();
    RecordCursor cursor = log.records(first, end);
    while (const auto r = cursor.next()) {
        if (selection.contains(r->time())) {
            p = format.write(p, *r);
        }
    }
    block.size = static_cast<std::size_t>(p - block.text.get());
    return block;
}

} // namespace

int export_rows(RowKind kind, const ExportOptions& options) {
    check_csv_style(options.csv);
    const Log log = open_for_export(options.log);
    // A bad tag file ends the export before any output is made.
    const std::optional<TagFile> tags = tags_for_export(options);
    const ColumnViews views = views_for_export(log, options, tags);
    const Selection selection = select(log, options, &views);
    const RowFormat format(kind, log, selection, options, views);
    if (kind == RowKind::csv && options.split != SplitPeriod::none) {
        return export_split(log, selection, format, options);
    }
    OutputTarget target(options.output, options.log);
    OutBuffer out(target.stream(), target.name());
    if (kind == RowKind::csv && options.csv.bom) {
        out.append(utf8_bom);
    }
    out.append(format.heading());

    const std::uint64_t count = log.record_count();
    const std::uint64_t per_block = std::max<std::uint64_t>(1, block_bytes / log.record_size());
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, max_threads);
    Progress progress(count, target.stream());

    std::deque<std::future<Block>> pending;
    std::uint64_t next = 0;
    const auto launch = [&] {
        const std::uint64_t end = std::min(count, next + per_block);
        pending.push_back(std::async(std::launch::async, format_block, std::cref(log), format,
                                     std::cref(selection), next, end));
        next = end;
    };
    while (next < count && pending.size() < 2 * threads) {
        launch();
    }
    while (!pending.empty()) {
        const Block block = pending.front().get();
        pending.pop_front();
        if (next < count) {
            launch();
        }
        out.append(std::string_view(block.text.get(), block.size));
        progress.update(block.end);
    }
    out.flush();
    target.close();
    return exit_ok;
}

} // namespace snaplog::cli
