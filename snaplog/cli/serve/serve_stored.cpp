// serve --db: the database's new rows to the live pages, and its data.
#include "serve/serve_stored.h"

#include "serve/serve_live.h"
#include "shared/exit_codes.h"
#include "trend/stored_trend.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <tuple>
#include <vector>

namespace snaplog::cli {

namespace {

// A row of the range found at a look, with its values in table order.
struct NewRow {
    std::uint32_t time = 0;
    std::int64_t log = 0;
    std::uint64_t record = 0;
    std::int64_t column_set = 0;
    std::vector<double> values;
};

// A stored row's values in table order (NaN for a column its set lacks), or
// nullopt when its set is not in the table.
std::optional<std::vector<double>> table_values(const StoredTable& table, const StoredRecord& r) {
    const auto place = table.placement.find(r.column_set);
    if (place == table.placement.end()) {
        return std::nullopt;
    }
    std::vector<double> values(table.columns.size(), std::numeric_limits<double>::quiet_NaN());
    for (std::size_t i = 0; i + 1 < r.words.size() && i < place->second.size(); ++i) {
        const std::size_t at = place->second[i];
        if (at != SIZE_MAX) {
            values[at] = stored_value(table.columns[at], r.words[i + 1]);
        }
    }
    return values;
}

bool same_columns(const std::vector<ColumnView>& a, const std::vector<ColumnView>& b) {
    const auto key = [](const ColumnView& c) {
        return std::make_tuple(c.address, c.name, c.unit, c.kind, c.bit, c.scale, c.offset,
                               c.decimals);
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](const ColumnView& x, const ColumnView& y) { return key(x) == key(y); });
}

} // namespace

StoredLive::StoredLive(const TrendOptions& options, std::unique_ptr<Store> store, ServeHub& hub)
    : options_(options), store_(std::move(store)), hub_(hub), name_(store_->name()),
      range_(stored_range(options.view)) {
    table_ = stored_table(*store_, range_, options_.view);
}

std::string StoredLive::stamp() const {
    const std::uint64_t n = changes_.load();
    return n == 0 ? std::string() : std::to_string(n);
}

void StoredLive::poll() {
    try {
        if (!store_) {
            store_ = open_stored(options_.view);
        }
        if (!started_) {
            start();
        } else {
            look();
        }
        state_ = "following";
        failure_.clear();
    } catch (const std::exception& e) {
        // StoreError, or CommandError from opening the database anew.
        store_.reset();
        std::string why = e.what();
        if (!why.starts_with(name_ + ":")) {
            why = name_ + ": " + why; // the database named once
        }
        if (why != failure_) {
            fmt::print(stderr, "snaplog: {}\n", why);
            std::fflush(stderr);
            failure_ = why;
        }
        state_ = "the database cannot be read now: " + why;
    }
    send_status();
}

// The first look: every log's position, and the rows of the range counted
// in the same snapshot.
void StoredLive::start() {
    RowCount counted;
    for (const LogPosition& p : store_->positions(range_, &counted)) {
        sent_[p.log] = p.next_record;
    }
    rows_ = counted.rows;
    last_ = counted.last;
    started_ = true;
    ++changes_;
    renew_table();
}

bool StoredLive::renew_table() {
    StoredTable table = stored_table(*store_, range_, options_.view);
    const bool changed = !same_columns(table.columns, table_.columns);
    table_ = std::move(table);
    if (changed) {
        hub_.broadcast("reset", "{}"); // the pages load anew, with the new columns
    }
    return changed;
}

// A look after the first. It changes what was sent and counted only once
// every read of it succeeded, so that a look that fails is made again whole.
void StoredLive::look() {
    const std::vector<LogPosition> positions = store_->positions(range_, nullptr);
    std::map<std::int64_t, std::uint64_t> sent = sent_;
    std::uint64_t backlog = 0;
    for (const LogPosition& p : positions) {
        backlog += p.next_record - std::min(sent[p.log], p.next_record);
    }
    if (backlog == 0) {
        return;
    }
    if (backlog > options_.points) {
        // More than a page shows one by one: counted by their key, not
        // sent; the status has the pages load their data again.
        RowCount counted{0, last_};
        bool new_set = false;
        for (const LogPosition& p : positions) {
            if (p.next_record <= sent[p.log]) {
                continue;
            }
            const RowCount c = store_->count_log(p.log, sent[p.log], p.next_record, range_);
            counted.rows += c.rows;
            if (c.last) {
                counted.last = std::max(counted.last.value_or(0), *c.last);
            }
            sent[p.log] = p.next_record;
            new_set = new_set || table_.placement.count(p.column_set) == 0;
        }
        if (new_set) {
            renew_table();
        }
        sent_ = std::move(sent);
        rows_ += counted.rows;
        last_ = counted.last;
        ++changes_;
        return;
    }
    std::vector<NewRow> rows;
    std::vector<std::vector<std::uint32_t>> unplaced_words; // rows of a set new to the range
    std::vector<NewRow> unplaced;
    for (const LogPosition& p : positions) {
        const std::uint64_t from = sent[p.log];
        const std::uint64_t end = p.next_record;
        if (end <= from) {
            continue;
        }
        store_->read_log(p.log, from, static_cast<std::size_t>(end - from),
                         [&](const StoredRecord& r) {
                             if (r.record >= end) {
                                 return false; // committed after the look: the next one's
                             }
                             const std::uint32_t time = r.words[0];
                             if (time < range_.from || time > range_.to) {
                                 return true;
                             }
                             NewRow row{time, r.log, r.record, r.column_set, {}};
                             if (auto values = table_values(table_, r)) {
                                 row.values = std::move(*values);
                                 rows.push_back(std::move(row));
                             } else {
                                 unplaced.push_back(std::move(row));
                                 unplaced_words.emplace_back(r.words.begin(), r.words.end());
                             }
                             return true;
                         });
        sent[p.log] = end;
    }
    // A column set with its first rows in the range: the page's columns
    // change (and the pages load anew) unless its columns are all shown.
    const bool reset = !unplaced.empty() && renew_table();
    sent_ = std::move(sent);
    if (rows.empty() && unplaced.empty()) {
        return;
    }
    ++changes_;
    const std::uint64_t first = rows_;
    rows_ += rows.size() + unplaced.size();
    for (const NewRow& r : rows) {
        last_ = std::max(last_.value_or(0), r.time);
    }
    for (const NewRow& r : unplaced) {
        last_ = std::max(last_.value_or(0), r.time);
    }
    if (reset) {
        return;
    }
    for (std::size_t i = 0; i < unplaced.size(); ++i) {
        StoredRecord r;
        r.log = unplaced[i].log;
        r.column_set = unplaced[i].column_set;
        r.record = unplaced[i].record;
        r.words = unplaced_words[i];
        // A set with no column shown stays out of the table: no values.
        unplaced[i].values = table_values(table_, r).value_or(
            std::vector<double>(table_.columns.size(), std::numeric_limits<double>::quiet_NaN()));
        rows.push_back(std::move(unplaced[i]));
    }
    // The logs were read one after the other: the page takes them in time order.
    std::sort(rows.begin(), rows.end(), [](const NewRow& a, const NewRow& b) {
        return std::tie(a.time, a.log, a.record) < std::tie(b.time, b.log, b.record);
    });
    std::vector<std::uint32_t> times;
    std::vector<std::vector<double>> values(table_.columns.size());
    for (const NewRow& r : rows) {
        times.push_back(r.time);
        for (std::size_t c = 0; c < values.size(); ++c) {
            values[c].push_back(r.values[c]);
        }
    }
    hub_.broadcast("records", rows_json(first, times, values));
}

void StoredLive::send_status() {
    std::string status = live_status_json(rows_, last_, state_, {});
    if (status != last_status_) {
        hub_.set_status(status);
        last_status_ = std::move(status);
    }
}

} // namespace snaplog::cli
