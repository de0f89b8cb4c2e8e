// The full check: what the layout shows, plus a pass over every record.
#include "snaplog/reader.h"

#include <string>

namespace snaplog {

namespace {

std::string and_more(std::uint64_t count) {
    return count > 1 ? ", and " + std::to_string(count - 1) + " more time" +
                           (count > 2 ? "s" : "") + " after it"
                     : "";
}

} // namespace

std::vector<Problem> Log::check() const {
    std::vector<Problem> found = problems_;
    if (!readable_) {
        return found;
    }
    std::vector<std::size_t> word_columns;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (!columns_[i].is_float()) {
            word_columns.push_back(i);
        }
    }

    std::uint64_t backwards = 0;
    std::uint64_t first_back = 0;
    std::uint32_t back_from = 0;
    std::uint32_t back_to = 0;
    std::uint64_t high = 0;
    std::uint64_t high_record = 0;
    std::size_t high_column = 0;
    std::uint32_t high_value = 0;
    std::uint32_t previous = 0;

    RecordCursor cursor = records();
    while (const auto r = cursor.next()) {
        const std::uint32_t t = r->time();
        if (r->index() > 0 && t < previous) {
            if (backwards++ == 0) {
                first_back = r->index();
                back_from = previous;
                back_to = t;
            }
        }
        previous = t;
        for (const std::size_t i : word_columns) {
            const std::uint32_t v = r->raw(i);
            if ((v >> 16) != 0 && high++ == 0) {
                high_record = r->index();
                high_column = i;
                high_value = v;
            }
        }
    }

    if (backwards > 0) {
        found.push_back({ProblemKind::time_backwards, Severity::warning,
                         "time goes backwards at record " + std::to_string(first_back) + " (" +
                             format_utc(back_to) + " after " + format_utc(back_from) + ")" +
                             and_more(backwards)});
    }
    if (high > 0) {
        found.push_back({ProblemKind::word_high_bits, Severity::warning,
                         "word value " + std::to_string(high_value) + " over 16 bits in record " +
                             std::to_string(high_record) + ", column " +
                             std::string(columns_[high_column].address()) +
                             " (exports show its low 16 bits)" + and_more(high)});
    }
    return found;
}

} // namespace snaplog
