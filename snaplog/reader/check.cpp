// The full check: what the layout shows, plus the checks over every record,
// which RecordChecker holds once for the whole-file pass and for followers.
#include "snaplog/reader.h"

#include <string>

namespace snaplog {

// An error leaves the switch by break and shares the last return with any value outside the enum,
// so the function always gives a word.
std::string_view severity_word(Severity severity) noexcept {
    switch (severity) {
    case Severity::warning:
        return "warning";
    case Severity::error:
        break;
    case Severity::fatal:
        return "fatal";
    }
    return "error";
}

namespace {

// The count includes the finding already described: 1 adds nothing, 2 gives "1 more time", 3 gives
// "2 more times".
std::string and_more(std::uint64_t count) {
    return count > 1 ? ", and " + std::to_string(count - 1) + " more time" +
                           (count > 2 ? "s" : "") + " after it"
                     : "";
}

} // namespace

// Addresses are kept for float columns too, so that a column index from word_columns_ also finds
// its text in addresses_. Floats are left out of word_columns_ because their bits may fill all 32.
RecordChecker::RecordChecker(const Log& log) {
    const auto columns = log.columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        addresses_.emplace_back(columns[i].address());
        if (!columns[i].is_float()) {
            word_columns_.push_back(i);
        }
    }
}

// Records must come in log order. Each time is compared with the one just before it, not with the
// highest so far: 10, 5, 7 is one step back, and equal times are none.
void RecordChecker::add(const RecordView& r) noexcept {
    const std::uint32_t t = r.time();
    if (any_ && t < previous_) {
        if (backwards_++ == 0) {
            first_back_ = r.index();
            back_from_ = previous_;
            back_to_ = t;
        }
    }
    if (!any_) {
        first_time_ = t;
        first_record_ = r.index();
    }
    any_ = true;
    previous_ = t;
    for (const std::size_t i : word_columns_) {
        const std::uint32_t v = r.raw(i);
        // The order of the tests matters: high_ goes up only for a value over 65535, such as 65541
        // (65541 >> 16 is 1). It counts values, not records, so one record can add several.
        if ((v >> 16) != 0 && high_++ == 0) {
            high_record_ = r.index();
            high_column_ = i;
            high_value_ = v;
        }
    }
}

// The argument must cover the records that follow this one's.
void RecordChecker::merge(const RecordChecker& later) noexcept {
    if (!later.any_) {
        return;
    }
    // The whole copy also takes the first time and record, which a further merge needs if this
    // checker is then the later one.
    if (!any_) {
        *this = later;
        return;
    }
    // The step from this one's last record to the later one's first.
    if (later.first_time_ < previous_ && backwards_++ == 0) {
        first_back_ = later.first_record_;
        back_from_ = previous_;
        back_to_ = later.first_time_;
    }
    // Must follow the test of the joining step: that step comes before any inside the later part,
    // and having raised backwards_ it stays the first reported.
    if (backwards_ == 0 && later.backwards_ > 0) {
        first_back_ = later.first_back_;
        back_from_ = later.back_from_;
        back_to_ = later.back_to_;
    }
    backwards_ += later.backwards_;
    if (high_ == 0 && later.high_ > 0) {
        high_record_ = later.high_record_;
        high_column_ = later.high_column_;
        high_value_ = later.high_value_;
    }
    high_ += later.high_;
    // first_time_ stays, as the joined stretch still starts here; only its end moves.
    previous_ = later.previous_;
}

std::vector<Problem> RecordChecker::problems(const std::vector<Problem>& layout) const {
    std::vector<Problem> found = layout;
    if (backwards_ > 0) {
        found.push_back({ProblemKind::time_backwards, Severity::warning,
                         "time goes backwards at record " + std::to_string(first_back_) + " (" +
                             format_utc(back_to_) + " after " + format_utc(back_from_) + ")" +
                             and_more(backwards_)});
    }
    if (high_ > 0) {
        found.push_back({ProblemKind::word_high_bits, Severity::warning,
                         "word value " + std::to_string(high_value_) + " over 16 bits in record " +
                             std::to_string(high_record_) + ", column " + addresses_[high_column_] +
                             " (exports show its low 16 bits)" + and_more(high_)});
    }
    return found;
}

std::vector<Problem> Log::check() const {
    if (!readable_) {
        return problems_;
    }
    RecordChecker checker(*this);
    RecordCursor cursor = records();
    while (const auto r = cursor.next()) {
        checker.add(*r);
    }
    return checker.problems(problems_);
}

} // namespace snaplog
