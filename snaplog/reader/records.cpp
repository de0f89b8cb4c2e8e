// Values, records and the cursor that walks them block by block.
#include "input_file.h"
#include "snaplog/file_names.h"
#include "snaplog/little_endian.h"
#include "snaplog/reader.h"

#include <algorithm>
#include <bit>
#include <string>

namespace snaplog {

namespace {

// A cursor reads about this many bytes at a time (at least one record).
constexpr std::uint64_t block_bytes = std::uint64_t{1} << 20;

} // namespace

// Reinterprets the stored bits without converting the number: 0x3F800000 gives 1.0.
float Value::as_float() const noexcept {
    return std::bit_cast<float>(raw);
}

double Value::number() const noexcept {
    return is_float() ? static_cast<double>(as_float()) : static_cast<double>(word());
}

// Only sizes the buffer; the first read happens in next(). An end below first makes an empty
// range. The cursor keeps a pointer to the log, which must outlive it and stay in place.
RecordCursor::RecordCursor(const Log& log, std::uint64_t first, std::uint64_t end)
    : log_(&log), next_(first), end_(std::max(first, end)) {
    if (next_ < end_) {
        // 16-byte records give 65,536 to a block; a record larger than the block divides to 0 and
        // is raised to one.
        const std::uint64_t per_block = std::max<std::uint64_t>(1, block_bytes / log.record_size_);
        const std::uint64_t records = std::min(per_block, end_ - next_);
        buffer_.resize(static_cast<std::size_t>(records * log.record_size_));
    }
}

// The view is given a pointer into buffer_, and a later call that refills the buffer overwrites
// those bytes.
std::optional<RecordView> RecordCursor::next() {
    if (next_ >= end_) {
        return std::nullopt;
    }
    const std::uint64_t rs = log_->record_size_;
    if (next_ >= buffer_first_ + buffer_count_) {
        const std::uint64_t count = std::min<std::uint64_t>(buffer_.size() / rs, end_ - next_);
        const std::span<unsigned char> into(buffer_.data(), static_cast<std::size_t>(count * rs));
        const std::size_t got = log_->file_->read_at(log_->data_offset_ + next_ * rs, into);
        if (got < into.size()) {
            // got / rs counts the whole records that did arrive, so the message names the first
            // incomplete one.
            throw Error(path_text(log_->path_) + " ended before record " +
                        std::to_string(next_ + got / rs) + ": it was cut while being read");
        }
        buffer_first_ = next_;
        buffer_count_ = count;
    }
    const auto offset = static_cast<std::size_t>((next_ - buffer_first_) * rs);
    return RecordView(next_++, buffer_.data() + offset, log_->columns_);
}

// The end is clipped to the records counted at open or by the last refresh().
RecordCursor Log::records(std::uint64_t first, std::uint64_t end) const {
    return RecordCursor(*this, first, std::min(end, record_count_));
}

Record Log::record(std::uint64_t index) const {
    if (index >= record_count_) {
        throw std::out_of_range("record " + std::to_string(index) + " is past the last of " +
                                std::to_string(record_count_) + " records");
    }
    RecordCursor one(*this, index, index + 1);
    // The index was checked above, so the range holds one record and next() either returns it or
    // throws.
    const RecordView view = *one.next();
    Record r{index, view.time(), {}};
    r.values.reserve(view.size());
    for (std::size_t i = 0; i < view.size(); ++i) {
        // Values are copied out because the cursor and its buffer end with this call.
        r.values.push_back(view.value(i));
    }
    return r;
}

} // namespace snaplog
