// Buckets of a database's rows, from its rollups and its rows.
#include "store/stored_buckets.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace snaplog::cli {

namespace {

// Summarises a span of time into equal buckets by cutting it into adjoining pieces, hours in the
// middle, minutes around them and single rows at the ragged ends, so no second is read from two
// sources. The spans from row_spans go into rollup_plan, whose limits tell fill where rollups may
// begin. Rows and rollups both end in count_rows and add_value, which add to the same arrays, so
// filling overlapping ranges counts their rows twice.
constexpr double inf = std::numeric_limits<double>::infinity();

std::int64_t round_down(std::int64_t t, std::int64_t step) {
    return t / step * step; // times are never negative
}

// A time already on a step stays put: with step 60, 120 gives 120 and 121 gives 180.
std::int64_t round_up(std::int64_t t, std::int64_t step) {
    return (t + step - 1) / step * step;
}

// The column whose count is its set's rows: its first word (a word is never
// NULL). A set of floats alone has none.
std::optional<std::size_t> counting_position(const StoredColumnSet& set) {
    for (std::size_t p = 0; p < set.columns.size(); ++p) {
        if (set.columns[p].kind != ValueKind::floating) {
            return p;
        }
    }
    return std::nullopt;
}

// Where the rollups of `span` hold every row from: the latest first bucket
// among the sets whose rows in the range begin before theirs (older rollups
// dropped), 0 when none does, past every time when a set has none.
std::int64_t covered_from(Store& store, const StoredTable& table, RollupSpan span,
                          const std::map<std::int64_t, TimeSpan>& spans) {
    std::int64_t from = 0;
    for (const StoredColumnSet& set : table.sets) {
        const auto rows = spans.find(set.id);
        // A set without rows in the range puts no limit on the rollups of the others.
        if (rows == spans.end() || set.columns.empty()) {
            continue;
        }
        const std::optional<std::uint32_t> first =
            store.first_rollup(span, set.id, counting_position(set).value_or(0));
        if (!first) {
            // One past the largest 32-bit time, so the rounded start in fill or fill_minutes lies
            // beyond the end and the finer source is read instead.
            return std::int64_t{UINT32_MAX} + 1;
        }
        // Rows from 90 with a first minute bucket at 120 push the limit to 120; rows from 130 push
        // nothing. The spans are cut to the queried range, so the limit holds only for fills
        // inside that range.
        if (rows->second.first < *first) {
            from = std::max<std::int64_t>(from, *first);
        }
    }
    return from;
}

} // namespace

std::map<std::int64_t, TimeSpan> row_spans(Store& store, const StoredTable& table,
                                           const TimeRange& range, std::optional<TimeSpan>& all) {
    std::map<std::int64_t, TimeSpan> spans;
    all.reset();
    for (const StoredColumnSet& set : table.sets) {
        if (const auto s = store.row_span(set.id, range)) {
            spans[set.id] = *s;
            all = TimeSpan{std::min(s->first, all ? all->first : s->first),
                           std::max(s->last, all ? all->last : s->last)};
        }
    }
    return spans;
}

RollupPlan rollup_plan(Store& store, const StoredTable& table,
                       const std::map<std::int64_t, TimeSpan>& spans) {
    RollupPlan plan;
    // has_rollups must be asked before covered_from, since first_rollup throws a fatal StoreError
    // on a store without them. The plan returned here keeps use false, which sends fill to the
    // rows alone.
    if (!table.as_stored || !store.has_rollups()) {
        return plan;
    }
    plan.use = true;
    plan.minutes_from = covered_from(store, table, RollupSpan::minute, spans);
    plan.hours_from = covered_from(store, table, RollupSpan::hour, spans);
    return plan;
}

// Least values start at infinity and greatest at minus infinity, so the first value added replaces
// both. The table is held by reference and must outlive this object.
StoredBuckets::StoredBuckets(const StoredTable& table, std::int64_t origin, std::uint32_t width,
                             std::size_t count)
    : table_(table), columns_(table.columns.size()), origin_(origin), width_(width),
      rows_(count, 0), first_(count, UINT32_MAX), n_(count * columns_, 0),
      low_(count * columns_, inf), high_(count * columns_, -inf), sum_(count * columns_, 0) {}

double StoredBuckets::low(std::size_t b, std::size_t c) const noexcept {
    return n_[at(b, c)] > 0 ? low_[at(b, c)] : std::numeric_limits<double>::quiet_NaN();
}

double StoredBuckets::high(std::size_t b, std::size_t c) const noexcept {
    return n_[at(b, c)] > 0 ? high_[at(b, c)] : std::numeric_limits<double>::quiet_NaN();
}

void StoredBuckets::fill(Store& store, const RollupPlan& plan, std::int64_t first,
                         std::int64_t last) {
    if (first > last) {
        return;
    }
    if (!plan.use) {
        add_rows(store, first, last);
        return;
    }
    // An hour rollup cannot be split, so each bucket edge must fall on an hour; with width 5400
    // one hour would straddle two buckets.
    if (width_ % 3600 == 0 && origin_ % 3600 == 0) {
        const std::int64_t h0 = std::max(round_up(first, 3600), round_up(plan.hours_from, 3600));
        // The end is inclusive, hence the + 1: 7199 still completes the hour before 7200. For 3500
        // to 10900 with no limit, h0 is 3600 and h1 is 10800: minutes serve 3500 to 3599, hours
        // start at 3600 and 7200, and minutes serve the rest.
        const std::int64_t h1 = round_down(last + 1, 3600);
        if (h0 < h1) {
            fill_minutes(store, plan, first, h0 - 1);
            add_rollups(store, RollupSpan::hour, h0, h1 - 3600);
            fill_minutes(store, plan, h1, last);
            return;
        }
    }
    fill_minutes(store, plan, first, last);
}

void StoredBuckets::fill_minutes(Store& store, const RollupPlan& plan, std::int64_t first,
                                 std::int64_t last) {
    if (first > last) {
        return;
    }
    const std::int64_t m0 = std::max(round_up(first, 60), round_up(plan.minutes_from, 60));
    const std::int64_t m1 = round_down(last + 1, 60);
    // No whole covered minute lies inside, so the rows answer for the entire piece.
    if (m0 >= m1) {
        add_rows(store, first, last);
        return;
    }
    add_rows(store, first, m0 - 1);
    add_rollups(store, RollupSpan::minute, m0, m1 - 60);
    add_rows(store, m1, last);
}

void StoredBuckets::add_rows(Store& store, std::int64_t first, std::int64_t last) {
    // Besides skipping empty pieces, this stops an end of -1 (m0 is 0) from becoming a huge
    // unsigned time below.
    if (first > last) {
        return;
    }
    const TimeRange range{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)};
    read_table(store, table_, range,
               [&](const StoredRecord& r, std::span<const std::uint32_t> words,
                   std::span<const char> present) {
                   const auto b = static_cast<std::size_t>((r.words[0] - origin_) / width_);
                   // A row counts once even when none of its columns has a value, so rows and
                   // values are tallied apart.
                   count_rows(b, 1, r.words[0]);
                   for (std::size_t c = 0; c < columns_; ++c) {
                       if (present[c] != 0) {
                           const double v = stored_value(table_.columns[c], words[c]);
                           if (!std::isnan(v)) { // as the rollups: a NaN is not summarised
                               add_value(b, c, 1, v, v, v);
                           }
                       }
                   }
                   return true;
               });
}

void StoredBuckets::add_rollups(Store& store, RollupSpan span, std::int64_t from, std::int64_t to) {
    for (const StoredColumnSet& set : table_.sets) {
        const std::vector<std::size_t>& place = table_.placement.at(set.id);
        const std::optional<std::size_t> counter = counting_position(set);
        // A set of floats alone: each column counts the values that are not
        // NaN; the most of them stands for the rows.
        std::map<std::size_t, std::pair<std::uint64_t, std::uint32_t>> counted;
        for (std::size_t p = 0; p < set.columns.size(); ++p) {
            const bool shown = p < place.size() && place[p] != SIZE_MAX;
            // The counting column is read even when the table does not show it, because the
            // bucket's row count comes from it.
            const bool counts = !counter || *counter == p;
            if (!shown && !counts) {
                continue;
            }
            // Both ends are bucket starts, inclusive. Grouping by the width makes the store number
            // its results as this object numbers buckets: origin 3600 and width 3600 put the
            // minute at 7260 in bucket 1.
            const RollupQuery query{span,
                                    set.id,
                                    p,
                                    static_cast<std::uint32_t>(from),
                                    static_cast<std::uint32_t>(to),
                                    static_cast<std::uint32_t>(origin_),
                                    width_};
            store.read_rollups(query, [&](const Rollup& r) {
                if (r.bucket < 0 || static_cast<std::size_t>(r.bucket) >= rows_.size()) {
                    return;
                }
                const auto b = static_cast<std::size_t>(r.bucket);
                if (counts) {
                    auto& [n, first] = counted.try_emplace(b, 0, UINT32_MAX).first->second;
                    // Columns of one set describe the same rows, so their counts are not added: 3
                    // and 2 values give 3 rows.
                    n = std::max(n, r.count);
                    first = std::min(first, r.first_time);
                }
                // An empty rollup has NaN for its sum, which would turn the bucket's sum into NaN
                // for good.
                if (shown && r.count > 0) {
                    add_value(b, place[p], r.count, r.min, r.max, r.sum);
                }
            });
        }
        // Added only after all columns are read, so each set contributes its rows once per bucket.
        for (const auto& [b, c] : counted) {
            count_rows(b, c.first, c.second);
        }
    }
}

void StoredBuckets::count_rows(std::size_t b, std::uint64_t n, std::uint32_t first) {
    if (b < rows_.size() && n > 0) {
        rows_[b] += n;
        total_ += n;
        first_[b] = std::min(first_[b], first);
    }
}

// Merges a summary of n values; a single row's value arrives with n 1 and itself as least,
// greatest and sum.
void StoredBuckets::add_value(std::size_t b, std::size_t c, std::uint64_t n, double lo, double hi,
                              double sum) {
    if (b >= rows_.size()) {
        return;
    }
    const std::size_t k = at(b, c);
    n_[k] += n;
    low_[k] = std::min(low_[k], lo);
    high_[k] = std::max(high_[k], hi);
    sum_[k] += sum;
}

} // namespace snaplog::cli
