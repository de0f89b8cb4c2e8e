// The row exports, csv and json: one row or object per whole record.
//
// Formatting floats is most of the work, so blocks of records are formatted by
// a few long-lived workers and written in their order. Each block goes into
// one of a fixed ring of slots whose text room is made once and reused: a
// bounded number of blocks is in flight, which bounds the memory (about
// 2 x threads x (block + its text)), and no memory is taken or given back
// per block, which costs as much as the formatting where fresh memory is dear.
#include "rows/row_export.h"

#include "rows/csv_split.h"
#include "rows/stored_rows.h"
#include "rows/row_format.h"
#include "shared/exit_codes.h"
#include "shared/log_view.h"
#include "shared/out_buffer.h"
#include "shared/output_target.h"
#include "shared/progress.h"
#include "shared/slim_sync.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace snaplog::cli {

namespace {

// Records per block: about this many bytes of the log.
constexpr std::uint64_t block_bytes = 128 * 1024;
constexpr unsigned max_threads = 8;

// One block's rows: a text room for the longest rows, `size` bytes of it used.
struct Slot {
    std::unique_ptr<char[]> text;
    std::size_t size = 0;
    bool ready = false;       // formatted, not yet written
    std::exception_ptr error; // what formatting threw, when it did
};

// Formats the rows of the blocks of records in order on `threads` workers,
// each with its own copy of the format, into a ring of 2 x threads slots;
// block k goes into slot k % slots once block k - slots has been written.
class BlockRing {
public:
    BlockRing(const Log& log, const RowFormat& format, const Selection& selection,
              std::uint64_t per_block, unsigned threads)
        : log_(log), selection_(selection), per_block_(per_block),
          blocks_((log.record_count() + per_block - 1) / per_block), slots_(2 * threads) {
        const auto room = static_cast<std::size_t>(per_block) * format.max_row();
        for (Slot& slot : slots_) {
            slot.text.reset(new char[room]);
        }
        workers_.reserve(threads);
        try {
            for (unsigned i = 0; i < threads; ++i) {
                workers_.emplace_back([this, format] { work(format); });
            }
        } catch (...) { // a thread could not be started: stop those that were
            stop();
            throw;
        }
    }
    BlockRing(const BlockRing&) = delete;
    BlockRing& operator=(const BlockRing&) = delete;
    ~BlockRing() { stop(); }

    std::uint64_t blocks() const noexcept { return blocks_; }
    // Index after the last record of block k.
    std::uint64_t block_end(std::uint64_t k) const noexcept {
        return std::min(log_.record_count(), (k + 1) * per_block_);
    }

    // The rows of block k, the next one not yet written; valid until
    // release(). Rethrows what formatting the block threw.
    std::string_view wait(std::uint64_t k) {
        Slot& slot = slot_of(k);
        std::unique_lock lock(mutex_);
        slot_ready_.wait(lock, [&] { return slot.ready; });
        if (slot.error) {
            std::rethrow_exception(slot.error);
        }
        return {slot.text.get(), slot.size};
    }
    // Block k is written: its slot takes the block `slots` further on.
    void release(std::uint64_t k) {
        {
            const std::lock_guard lock(mutex_);
            slot_of(k).ready = false;
            ++written_;
        }
        slot_free_.notify_all();
    }

private:
    // Stops the workers once their current block is done and joins them.
    void stop() noexcept {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        slot_free_.notify_all();
        for (std::thread& worker : workers_) {
            worker.join();
        }
    }

    // Takes the next block not taken, waits for its slot and formats it there;
    // returns when all blocks are taken or the ring stops.
    void work(RowFormat format) {
        std::unique_lock lock(mutex_);
        while (!stop_ && taken_ < blocks_) {
            const std::uint64_t k = taken_++;
            slot_free_.wait(lock, [&] { return stop_ || k < written_ + slots_.size(); });
            if (stop_) {
                return;
            }
            lock.unlock();
            Slot& slot = slot_of(k);
            try {
                slot.size = format_block(format, slot.text.get(), k * per_block_, block_end(k));
            } catch (...) {
                slot.error = std::current_exception();
            }
            lock.lock();
            slot.ready = true;
            slot_ready_.notify_one();
        }
    }

    // Writes the rows of records [first, end) that the selection keeps at
    // `text` and returns their length. The room is not cleared first: only
    // the bytes written are used, and clearing the room for the longest rows
    // costs more than writing the usual ones.
    std::size_t format_block(RowFormat& format, char* text, std::uint64_t first,
                             std::uint64_t end) const {
        char* p = text;
        RecordCursor cursor = log_.records(first, end);
        while (const auto r = cursor.next()) {
            if (selection_.contains(r->time())) {
                p = format.write(p, *r);
            }
        }
        return static_cast<std::size_t>(p - text);
    }

    const Log& log_;
    const Selection& selection_;
    // The slot of block k.
    Slot& slot_of(std::uint64_t k) noexcept {
        return slots_[static_cast<std::size_t>(k % slots_.size())];
    }

    const std::uint64_t per_block_;
    const std::uint64_t blocks_;
    std::vector<Slot> slots_;
    SlimMutex mutex_;
    SlimCondition slot_ready_; // the consumer waits here
    SlimCondition slot_free_;  // the workers wait here
    std::uint64_t taken_ = 0;            // blocks taken by a worker
    std::uint64_t written_ = 0;          // blocks released by the consumer
    bool stop_ = false;
    std::vector<std::thread> workers_; // last: started after all else is set
};

} // namespace

int export_rows(RowKind kind, const RowOptions& options) {
    if (!options.database.empty()) {
        return export_stored_rows(kind, options);
    }
    if (options.every != 0) {
        throw CommandError(exit_usage, "--every reads a database's rollups: it takes --db");
    }
    check_csv_style(options.csv);
    // A bad tag file ends the export before any output is made.
    const LogView view = LogView::open(options);
    const Log& log = view.log();
    const Selection& selection = view.selection();
    const RowFormat format(kind, view, options);
    if (kind == RowKind::csv && options.split != SplitPeriod::none) {
        return export_split(log, selection, format, options);
    }
    OutputTarget target(options.output, options.log, options.force);
    OutBuffer out(target.stream(), target.name());
    if (kind == RowKind::csv && options.csv.bom) {
        out.append(utf8_bom);
    }
    out.append(format.heading());

    const std::uint64_t count = log.record_count();
    const std::uint64_t per_block = std::max<std::uint64_t>(1, block_bytes / log.record_size());
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, max_threads);
    Progress progress(count, target.stream());

    BlockRing ring(log, format, selection, per_block, threads);
    for (std::uint64_t k = 0; k < ring.blocks(); ++k) {
        out.append(ring.wait(k));
        ring.release(k);
        progress.update(ring.block_end(k));
    }
    out.flush();
    target.close();
    return exit_ok;
}

} // namespace snaplog::cli
