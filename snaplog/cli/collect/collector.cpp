// The collect loop: sources to the store, exactly once.
#include "collect/collector.h"

#include "shared/stop_request.h"
#include "snaplog/reader.h"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <thread>

namespace snaplog::cli {

namespace {

using Clock = std::chrono::steady_clock;

std::uint32_t now_seconds() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// True when two stored records are the same: every word equal, a NaN of a
// float column matching any NaN (the database keeps no NaN's bits), and
// a float zero either zero.
bool same_record(std::span<const unsigned char> a, std::span<const unsigned char> b,
                 const std::vector<ColumnView>& columns) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size() / 4; ++i) {
        const std::uint32_t x = record_word(a, i);
        const std::uint32_t y = record_word(b, i);
        if (x == y) {
            continue;
        }
        const bool is_float = i > 0 && i - 1 < columns.size() &&
                              columns[i - 1].kind == ValueKind::floating;
        const float fx = std::bit_cast<float>(x);
        const float fy = std::bit_cast<float>(y);
        // A float column of REAL affinity (made before version 2) keeps
        // -0.0 as 0.
        if (!is_float || !((std::isnan(fx) && std::isnan(fy)) || (fx == 0 && fy == 0))) {
            return false;
        }
    }
    return true;
}

} // namespace

struct Collector::Tracked {
    std::unique_ptr<Source> source;
    bool bound = false;       // `stored` is the log the source has
    bool behind = false;      // the source holds fewer records than are stored
    bool skipped = false;     // no log: left alone for this run
    bool done = false;        // once: nothing more to do
    StoredLog stored;
    std::string describe;     // the log's identity for people
    std::uint64_t seen = 0;   // records the source had at the last look
    std::string last_note;
    bool need_bind = false; // a log to find or register in the store
    std::optional<Previous> previous; // the log bound before a new one was found
    // status
    std::uint64_t added = 0;          // rows added from this source in this run
    std::uint64_t added_at_status = 0;
    std::uint64_t behind_at_status = UINT64_MAX;
    Clock::time_point status_at = Clock::now();
};

Collector::Collector(Store& store, CollectSettings settings, Lines say, Lines warn)
    : store_(store), settings_(settings), say_(std::move(say)), warn_(std::move(warn)) {}

template <class F>
bool Collector::with_store(F&& f) {
    if (Clock::now() < retry_at_) {
        return false;
    }
    try {
        f();
    } catch (const StoreError& e) {
        if (!e.retryable()) {
            throw;
        }
        trouble(e);
        return false;
    }
    if (!trouble_.empty()) {
        warn_(fmt::format("{}: writing again", store_.name()));
        trouble_.clear();
    }
    backoff_ = std::chrono::milliseconds(0);
    return true;
}

void Collector::trouble(const StoreError& e) {
    const std::string why = e.what();
    if (why != trouble_) {
        warn_(fmt::format("{}: {}; waiting and trying again (the logs keep their records "
                          "meanwhile)",
                          store_.name(), why));
        trouble_ = why;
    }
    backoff_ = std::clamp(backoff_ * 2, std::chrono::milliseconds(250),
                          std::chrono::milliseconds(5000));
    retry_at_ = Clock::now() + backoff_;
}

void Collector::keep_history() {
    if (!settings_.keep_days) {
        return;
    }
    if (kept_once_ && Clock::now() - kept_at_ < std::chrono::hours(1)) {
        return;
    }
    const double seconds = *settings_.keep_days * 86400.0;
    const double cutoff = static_cast<double>(now_seconds()) - seconds;
    with_store([&] {
        const std::uint64_t dropped =
            store_.drop_before(cutoff <= 0 ? 0 : static_cast<std::uint32_t>(cutoff));
        kept_once_ = true;
        kept_at_ = Clock::now();
        if (dropped > 0) {
            say_(fmt::format("{}: {} rows older than {} days dropped", store_.name(), dropped,
                             *settings_.keep_days));
        }
    });
}

void Collector::note_gap(const std::string& where, const Previous& old) {
    if (old.seen <= old.stored.next_record) {
        return;
    }
    const Gap gap{old.stored.id, old.stored.next_record, old.seen, now_seconds()};
    warn_(fmt::format("{}: the log ({}) was replaced after {} records; records {} to {} were "
                      "not collected (gap recorded)",
                      where, old.describe, old.seen, gap.from, gap.to - 1));
    ++totals_.gaps;
    pending_gaps_.push_back(gap);
}

// Finds the stored log that the source's log is, or registers it: the first
// generation whose stored records agree with the file's.
void Collector::bind(Tracked& t) {
    Source& s = *t.source;
    const LogIdentity identity = s.identity();
    const std::vector<ColumnView> columns = s.columns();
    const std::uint64_t count = s.record_count();
    for (std::uint64_t generation = 0;; ++generation) {
        std::optional<StoredLog> found = store_.find_log(identity, generation);
        if (!found) {
            t.stored = store_.add_log(identity, generation, columns, s.name());
            t.bound = true;
            t.behind = false;
            ++totals_.new_logs;
            logs_seen_.insert(t.stored.id);
            totals_.logs = logs_seen_.size();
            say_(fmt::format("{}: a new log ({}{}); collecting it", s.name(), t.describe,
                             generation ? fmt::format(", rewrite {}", generation) : ""));
            return;
        }
        const std::uint64_t next = found->next_record;
        bool agrees = next == 0;
        if (!agrees) {
            const std::uint64_t check = std::min(count, next) - 1;
            const auto stored = store_.stored_record(found->id, check);
            buffer_.clear();
            s.read(check, 1, buffer_);
            // A row dropped by --keep cannot be compared: the identity stands.
            agrees = !stored || same_record(*stored, buffer_, columns);
            if (!agrees) {
                warn_(fmt::format("{}: its record {} differs from the one stored for this log "
                                  "({}): it was rewritten in place; it is collected as a log of "
                                  "its own, apart from the rows stored",
                                  s.name(), check, t.describe));
                continue;
            }
        }
        t.stored = *found;
        t.bound = true;
        const bool was_behind = t.behind;
        t.behind = count < next;
        logs_seen_.insert(t.stored.id);
        totals_.logs = logs_seen_.size();
        if (was_behind && !t.behind) {
            return; // grown past what is stored, and the same log
        }
        if (t.behind) {
            say_(fmt::format("{}: a known log ({}); its {} records are stored already", s.name(),
                             t.describe, count));
        } else if (next > 0) {
            say_(fmt::format("{}: a known log ({}); {} records stored, going on from record {}",
                             s.name(), t.describe, next, next));
        } else {
            say_(fmt::format("{}: a known log ({}); collecting it", s.name(), t.describe));
        }
        return;
    }
}

// Appends whole records from the stored position, a few batches at a time.
// True when it added any.
bool Collector::append_some(Tracked& t) {
    Source& s = *t.source;
    const std::size_t record_size = s.identity().record_size();
    const std::size_t per_batch = std::max<std::size_t>(1, settings_.batch_bytes / record_size);
    bool added = false;
    for (int round = 0; round < 8 && !stop_requested(); ++round) {
        const std::uint64_t next = t.stored.next_record;
        if (next >= s.record_count()) {
            break;
        }
        buffer_.clear();
        std::size_t got = 0;
        try {
            got = s.read(next, per_batch, buffer_);
        } catch (const SourceError& e) {
            if (e.what() != t.last_note) {
                warn_(e.what());
                t.last_note = e.what();
            }
            break;
        }
        if (got == 0) {
            break;
        }
        Append result = Append::moved;
        bool ok = false;
        try {
            ok = with_store([&] {
                result = store_.append({t.stored.id, next, record_size, buffer_});
                if (result == Append::moved) {
                    t.stored = store_.reload(t.stored.id);
                }
            });
        } catch (const StoreError& e) {
            // Records the database refuses for good (a data error): this
            // source stops, the others go on.
            warn_(fmt::format("{}: stopped: {}", s.name(), e.what()));
            t.skipped = true;
            ++totals_.skipped;
            break;
        }
        if (!ok) {
            break;
        }
        if (result == Append::done) {
            t.stored.next_record = next + got;
            t.added += got;
            totals_.records += got;
            added = true;
        }
    }
    return added;
}

void Collector::status(Tracked& t, bool final) {
    if (settings_.quiet || !t.bound) {
        return;
    }
    const auto now = Clock::now();
    const std::uint64_t have = t.source->record_count();
    const std::uint64_t behind = have > t.stored.next_record ? have - t.stored.next_record : 0;
    if (!final && now - t.status_at < settings_.status_every) {
        return;
    }
    if (t.added == t.added_at_status && behind == t.behind_at_status) {
        return; // quiet when nothing changes
    }
    const double seconds = std::chrono::duration<double>(now - t.status_at).count();
    const double rate = seconds > 0 ? static_cast<double>(t.added - t.added_at_status) / seconds : 0;
    std::string last = "none";
    if (t.stored.next_record > 0) {
        buffer_.clear();
        try {
            if (t.source->read(t.stored.next_record - 1, 1, buffer_) == 1) {
                last = format_utc(record_word(buffer_, 0));
            }
        } catch (const SourceError&) {
        }
    }
    say_(fmt::format("{}: {} records stored, {} behind, {:.0f} records/s, last record {}",
                     t.source->name(), t.stored.next_record, behind, rate, last));
    t.status_at = now;
    t.added_at_status = t.added;
    t.behind_at_status = behind;
}

// One look at a source and what it calls for. True when rows were added.
bool Collector::step(Tracked& t) {
    if (t.skipped || t.done) {
        return false;
    }
    Source& s = *t.source;
    const std::uint64_t seen_before = t.seen;
    const SourceEvent event = s.look();
    switch (event) {
    case SourceEvent::not_a_log:
        warn_(fmt::format("{}: skipped: {}", s.name(), s.note()));
        t.skipped = true;
        ++totals_.skipped;
        return false;
    case SourceEvent::waiting:
        if (settings_.once) {
            warn_(fmt::format("{}: skipped: {}", s.name(), s.why_waiting()));
            t.done = true;
            ++totals_.skipped;
            return false;
        }
        if (!s.note().empty() && s.note() != t.last_note) {
            say_(fmt::format("{}: {}", s.name(), s.note()));
            t.last_note = s.note();
        }
        return false;
    case SourceEvent::new_log:
        t.last_note.clear();
        if (!s.note().empty()) {
            warn_(fmt::format("{}: {}", s.name(), s.note()));
        }
        if (t.bound && !t.previous) {
            t.previous = Previous{t.stored, t.describe, seen_before};
        }
        t.bound = false;
        t.behind = false;
        t.need_bind = true;
        t.describe = s.identity().describe();
        break;
    case SourceEvent::grown:
    case SourceEvent::same:
        break;
    }
    t.seen = s.record_count();
    if (t.behind && s.record_count() >= t.stored.next_record) {
        // It has grown past what is stored: check again that it is the same log.
        t.need_bind = true;
    }
    if (t.need_bind) {
        try {
            if (!with_store([&] { bind(t); })) {
                return false;
            }
        } catch (const SourceError& e) {
            // The file went away while its records were compared: look again.
            if (e.what() != t.last_note) {
                warn_(e.what());
                t.last_note = e.what();
            }
            return false;
        }
        t.need_bind = false;
        if (t.previous && t.previous->stored.id != t.stored.id) {
            note_gap(s.name(), *t.previous);
        }
        t.previous.reset();
    }
    bool added = false;
    if (!t.behind) {
        added = append_some(t);
    }
    if (settings_.once && (t.behind || t.stored.next_record >= s.record_count())) {
        t.done = true;
        status(t, true);
    } else {
        status(t, false);
    }
    return added;
}

CollectTotals Collector::run(const SourceList& sources) {
    std::map<std::string, std::unique_ptr<Tracked>> tracked;
    std::vector<Tracked*> order;
    auto take = [&](std::vector<std::unique_ptr<Source>> found) {
        for (auto& source : found) {
            const std::string name = source->name();
            if (tracked.count(name) == 0) {
                auto t = std::make_unique<Tracked>();
                t->source = std::move(source);
                order.push_back(t.get());
                tracked.emplace(name, std::move(t));
            }
        }
    };
    take(sources());
    auto listed_at = Clock::now();
    while (!stop_requested()) {
        keep_history();
        if (!pending_gaps_.empty()) {
            with_store([&] {
                while (!pending_gaps_.empty()) {
                    store_.record_gap(pending_gaps_.back());
                    pending_gaps_.pop_back();
                }
            });
        }
        bool added = false;
        bool all_done = true;
        for (Tracked* t : order) {
            if (stop_requested()) {
                break;
            }
            added = step(*t) || added;
            all_done = all_done && (t->done || t->skipped);
        }
        if (settings_.once && all_done && pending_gaps_.empty()) {
            break;
        }
        if (!settings_.once && Clock::now() - listed_at > std::chrono::seconds(2)) {
            take(sources());
            listed_at = Clock::now();
        }
        if (!added) {
            const auto until = Clock::now() + settings_.poll;
            while (!stop_requested() && Clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    for (Tracked* t : order) {
        status(*t, true);
    }
    return totals_;
}

} // namespace snaplog::cli
