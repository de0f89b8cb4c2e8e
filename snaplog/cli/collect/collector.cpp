// The collect loop: sources to the store, exactly once.
#include "collect/collector.h"

#include "shared/stop_request.h"
#include "snaplog/file_names.h"
#include "snaplog/reader.h"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <thread>
#include <tuple>

namespace snaplog::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Moves records from sources to the store, keeping the stored position, next_record, as the one
// truth about what comes next. The run loop steps through its tracked sources in turn; a step
// looks at the source, binds it to a stored log when it shows a new one, and then appends from the
// stored position. Calls to the store that can fail go through with_store, whose retry delay is
// shared by all sources, so an outage holds back every write while the sources are still looked
// at. Records lost when a log was replaced become gaps, which wait in memory until the store takes
// them.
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

// Every stored generation of the log of `identity`, the furthest first (the
// most records stored, then the latest): a log whose tags changed goes on in
// the generation that took it up where the one before stopped, and that one
// agrees with the log as well. Their number is the next generation's.
std::vector<StoredLog> generations_of(Store& store, const LogIdentity& identity) {
    std::vector<StoredLog> generations;
    while (const auto found = store.find_log(identity, generations.size())) {
        generations.push_back(*found);
    }
    std::stable_sort(generations.begin(), generations.end(),
                     [](const StoredLog& a, const StoredLog& b) {
                         return a.next_record != b.next_record ? a.next_record > b.next_record
                                                               : a.generation > b.generation;
                     });
    return generations;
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
    std::optional<std::string> retag; // its tags changed (why): its next records go to a new set
    std::optional<Previous> previous; // the log bound before a new one was found
    LogIdentity identity;             // the log's, as the last new_log gave it
    std::vector<ColumnView> columns;
    std::optional<std::uint32_t> spill_log; // its number in the spill, while spilling
    std::uint64_t spilled = 0;        // with spill_log: records 0 .. spilled - 1 are stored or spilled
    std::uint64_t have() const { return spill_log ? spilled : stored.next_record; }
    // status
    std::uint64_t added = 0;          // rows added from this source in this run
    std::uint64_t added_at_status = 0;
    std::uint64_t behind_at_status = UINT64_MAX;
    Clock::time_point status_at = Clock::now();
};

Collector::Collector(Store& store, CollectSettings settings, Lines say, Lines warn)
    : store_(store), settings_(settings), say_(std::move(say)), warn_(std::move(warn)) {
    if (settings_.spill_folder) {
        spill_ = std::make_unique<Spill>(*settings_.spill_folder, settings_.spill_max);
        // A spill left by a collector that stopped before the database came
        // back goes in first.
        spilling_ = spill_->has_entries();
        if (spilling_) {
            say_(fmt::format("{}: records kept while the database was away; they go in first",
                             path_text(spill_->file())));
        }
    }
}

template <class F>
bool Collector::with_store(F&& f) {
    // Within the delay the call is not tried at all, and false means the same as a failed try: the
    // caller must keep its state and come again. Exceptions other than StoreError pass through;
    // step relies on this for a SourceError from bind.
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
    // A success clears the delay, so the next trouble starts again at the shortest wait.
    backoff_ = std::chrono::milliseconds(0);
    return true;
}

void Collector::trouble(const StoreError& e) {
    const std::string why = e.what();
    if (why != trouble_) {
        if (spill_) {
            warn_(fmt::format("{}: {}; waiting and trying again (records read meanwhile are "
                              "kept in {})",
                              store_.name(), why, path_text(spill_->file())));
        } else {
            warn_(fmt::format("{}: {}; waiting and trying again (the logs keep their records "
                              "meanwhile)",
                              store_.name(), why));
        }
        trouble_ = why;
    }
    if (spill_) {
        spilling_ = true;
    }
    backoff_ = std::clamp(backoff_ * 2, std::chrono::milliseconds(250),
                          std::chrono::milliseconds(5000));
    retry_at_ = Clock::now() + backoff_;
}

void Collector::keep_history() {
    if (!settings_.keep_days && !settings_.keep_minutes_days && !settings_.keep_hours_days) {
        return;
    }
    if (kept_once_ && Clock::now() - kept_at_ < std::chrono::hours(1)) {
        return;
    }
    // The cutoff `days` before now.
    const auto cutoff = [&](double days) {
        const double at = static_cast<double>(now_seconds()) - days * 86400.0;
        return at <= 0 ? std::uint32_t{0} : static_cast<std::uint32_t>(at);
    };
    with_store([&] {
        if (settings_.keep_days) {
            const std::uint64_t dropped = store_.drop_before(cutoff(*settings_.keep_days));
            if (dropped > 0) {
                say_(fmt::format("{}: {} rows older than {} days dropped", store_.name(), dropped,
                                 *settings_.keep_days));
            }
        }
        for (const auto& [days, width, what] :
             {std::tuple{settings_.keep_minutes_days, 60u, "minute"},
              std::tuple{settings_.keep_hours_days, 3600u, "hour"}}) {
            if (!days) {
                continue;
            }
            const std::uint64_t dropped = store_.drop_rollups_before(width, cutoff(*days));
            if (dropped > 0) {
                say_(fmt::format("{}: {} {} rollups older than {} days dropped", store_.name(),
                                 dropped, what, *days));
            }
        }
        kept_once_ = true;
        kept_at_ = Clock::now();
    });
}

// The log a source followed has ended and another is there. Records of it
// that the collector has not got are a gap: those up to its end when the
// source saw it to its end (moved away), else an unknown number (made anew in
// place: what it got after the last look is gone with it).
void Collector::note_gap(const std::string& where, const Previous& old) {
    const std::uint64_t have = old.have;
    const auto keep = [&](const Gap& gap) {
        if (!spilling_) {
            pending_gaps_.push_back(gap);
            return;
        }
        // The database is away: the gap waits in the spill (a kill keeps it).
        std::optional<std::uint32_t> number = old.spill_log;
        if (spill_log_of(number, old.bound ? &old.stored : nullptr, false, old.identity,
                         old.columns, old.where)) {
            spill_add([&] {
                return spill_->add_gap({*number, gap.from, gap.to, gap.noticed});
            });
        }
    };
    if (old.end) {
        if (*old.end <= have) {
            return; // every record of it is stored
        }
        const Gap gap{old.stored.id, have, *old.end, now_seconds()};
        warn_(fmt::format("{}: the log ({}) was moved away holding {} records; records {} to {} "
                          "were not collected (gap recorded)",
                          where, old.describe, *old.end, have, *old.end - 1));
        ++totals_.gaps;
        keep(gap);
        return;
    }
    const Gap gap{old.stored.id, have, std::nullopt, now_seconds()};
    const std::uint64_t unread = old.seen > have ? old.seen - have : 0;
    warn_(fmt::format("{}: the log ({}) was made anew in place; records {} on of the old one "
                      "were lost with it: {} (gap recorded, its end unknown)",
                      where, old.describe, have,
                      unread ? fmt::format("at least {}, an unknown number in all", unread)
                             : std::string("an unknown number, written after the last look")));
    ++totals_.gaps;
    keep(gap);
}

// A log is found at `where` that the store does not know, and the store's
// last log from there is `old`: it was replaced while no collector looked, and
// what it got after its stored records may be lost. Recorded at once (the
// gap is recorded once however often this is said, as after a kill).
void Collector::note_path_gap(const std::string& where, const StoredLog& old) {
    const Gap gap{old.id, old.next_record, std::nullopt, now_seconds()};
    store_.record_gap(gap);
    if (!path_gaps_.insert(old.id).second) {
        return; // said already (the log after it was registered in a later try)
    }
    warn_(fmt::format("{}: the log here is not the one stored from here before (log {}, {} "
                      "records stored); records {} on of that one may be lost, an unknown "
                      "number (gap recorded, its end unknown)",
                      where, old.id, old.next_record, old.next_record));
    ++totals_.gaps;
}

// The number of leading records of the source's log that `stored` holds the
// same, compared up to `limit`. A record the store does not hold for it
// (dropped by --keep, or before a rewrite's start) is not compared.
std::uint64_t Collector::shared_start(Source& s, const StoredLog& stored, std::uint64_t limit,
                                      const std::vector<ColumnView>& columns) {
    constexpr std::size_t chunk = 4096;
    std::vector<unsigned char> file;
    std::vector<unsigned char> row;
    std::uint64_t at = 0;
    while (at < limit) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, limit - at));
        file.clear();
        const std::size_t got = s.read(at, want, file);
        if (got == 0) {
            return at;
        }
        const std::size_t size = file.size() / got;
        std::optional<std::uint64_t> differs;
        store_.read_log(stored.id, at, got, [&](const StoredRecord& r) {
            if (r.record >= at + got) {
                return false;
            }
            row.clear();
            for (const std::uint32_t w : r.words) {
                for (int b = 0; b < 4; ++b) {
                    row.push_back(static_cast<unsigned char>(w >> (8 * b)));
                }
            }
            const auto k = static_cast<std::size_t>(r.record - at);
            if (!same_record(row, std::span<const unsigned char>(file).subspan(k * size, size),
                             columns)) {
                differs = r.record;
                return false;
            }
            return true;
        });
        if (differs) {
            return *differs;
        }
        at += got;
    }
    return limit;
}

// Where a log that parts from the stored records at record `first` starts:
// the time of record first - 1 and its number within its second, from the
// source's records.
LogStart Collector::start_at(Source& s, std::uint64_t first) {
    LogStart start{first, 0, 0};
    if (first == 0) {
        return start;
    }
    buffer_.clear();
    s.read(first - 1, 1, buffer_);
    start.last_time = record_word(buffer_, 0);
    for (std::uint64_t k = first - 1; k > 0; --k) {
        buffer_.clear();
        if (s.read(k - 1, 1, buffer_) != 1 || record_word(buffer_, 0) != start.last_time) {
            break;
        }
        ++start.last_in_second;
    }
    return start;
}

void Collector::stop_source(Tracked& t, const std::string& why) {
    warn_(fmt::format("{}: stopped: {}", t.source->name(), why));
    t.skipped = true;
    ++totals_.skipped;
    t.source->leave();
}

// Finds the stored log that the source's log is, or registers it: the
// generation that holds most of it among those whose stored records agree
// with the file's (marked to be retagged when its column set has other
// tags than the source's now). A file that agrees with none (rewritten in
// place, or restored from a backup and written on)
// is a new generation, which starts where it parts from the generation it
// shares most records with: those are stored once. False when the source
// cannot give the record to compare now (a feed still bringing it).
bool Collector::bind(Tracked& t) {
    Source& s = *t.source;
    const LogIdentity identity = s.identity();
    const std::vector<ColumnView> columns = s.columns();
    const std::uint64_t count = s.record_count();
    std::uint64_t parts_at = 0;        // the most records shared with a generation
    std::uint64_t parts_from = 0;      // that generation
    const std::vector<StoredLog> generations = generations_of(store_, identity);
    for (const StoredLog& g : generations) {
        const StoredLog* found = &g;
        const std::uint64_t generation = found->generation;
        const std::uint64_t next = found->next_record;
        bool agrees = next == 0;
        if (!agrees) {
            const std::uint64_t check = std::min(count, next) - 1;
            const auto stored = store_.stored_record(found->id, check);
            buffer_.clear();
            if (s.read(check, 1, buffer_) != 1) {
                return false;
            }
            // A row dropped by --keep cannot be compared: the identity stands.
            agrees = !stored || same_record(*stored, buffer_, columns);
            if (!agrees) {
                const std::uint64_t shared =
                    shared_start(s, *found, std::min(count, next), columns);
                warn_(fmt::format("{}: its record {} differs from the one stored for this log "
                                  "({}{}): it was rewritten in place, or restored and written "
                                  "on; the two part at record {}",
                                  s.name(), check, t.describe,
                                  generation ? fmt::format(", rewrite {}", generation) : "",
                                  shared));
                if (shared > parts_at) {
                    parts_at = shared;
                    parts_from = generation;
                }
                continue;
            }
        }
        t.stored = *found;
        t.bound = true;
        const bool was_behind = t.behind;
        t.behind = count < next;
        logs_seen_.insert(t.stored.id);
        totals_.logs = logs_seen_.size();
        if (!t.behind && count > next) {
            // Tags changed while no collector looked (a server's tag file,
            // or the one beside a file): the records to come take them.
            const auto set = store_.find_column_set(identity, columns);
            if (!set || *set != found->column_set) {
                t.retag = "its tags are not those it was stored with";
            }
        }
        if (was_behind && !t.behind) {
            return true; // grown past what is stored, and the same log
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
        return true;
    }
    // Agreeing with none: a log of its own.
    const std::uint64_t generation = generations.size();
    if (!t.previous) {
        // Not seen to be replaced in this run: the store may know the
        // log that was here before.
        if (const auto before = store_.last_log_from(s.name())) {
            note_path_gap(s.name(), *before);
        }
    }
    t.stored = store_.add_log(identity, generation, columns, s.name(),
                              start_at(s, parts_at));
    t.bound = true;
    t.behind = false;
    ++totals_.new_logs;
    logs_seen_.insert(t.stored.id);
    totals_.logs = logs_seen_.size();
    if (parts_at > 0) {
        say_(fmt::format("{}: a new log ({}, rewrite {}): its records 0 to {} are those "
                         "stored for {}, record {} on differ; collecting it from record {}",
                         s.name(), t.describe, generation, parts_at - 1,
                         parts_from ? fmt::format("rewrite {}", parts_from)
                                    : std::string("the log"),
                         parts_at, t.stored.next_record));
    } else {
        say_(fmt::format("{}: a new log ({}{}); collecting it", s.name(), t.describe,
                         generation ? fmt::format(", rewrite {}", generation) : ""));
    }
    return true;
}

// The source's log is stored with tags other than those it has now: its
// records from the stored position on go to a generation of their own,
// registered with the new column set; the rows stored keep theirs.
void Collector::retag(Tracked& t) {
    Source& s = *t.source;
    if (store_.find_column_set(t.identity, t.columns) == t.stored.column_set) {
        t.retag.reset(); // tags that show as those stored
        return;
    }
    const StoredLog before = store_.reload(t.stored.id);
    std::uint64_t generation = before.generation + 1;
    while (store_.find_log(t.identity, generation)) {
        ++generation;
    }
    t.stored = store_.add_log(t.identity, generation, t.columns, s.name(),
                              {before.next_record, before.last_time, before.last_in_second});
    const std::string why = *t.retag;
    t.retag.reset();
    say_(fmt::format("{}: {}: its records from {} on go in with the new tags, as column set {} "
                     "(the rows stored before keep those of column set {})",
                     s.name(), why, before.next_record, t.stored.column_set, before.column_set));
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
            stop_source(t, e.what());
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

// Writes one spill entry; when the spill is full or cannot be written, says
// so once and gives false (the collector then reads no more until the
// database takes records again).
bool Collector::spill_add(const std::function<bool()>& add) {
    try {
        if (add()) {
            return true;
        }
        if (!spill_full_) {
            warn_(fmt::format("{}: the spill holds {} bytes, its bound (--spill-max); no more is "
                              "read until the database takes records again: the logs keep "
                              "theirs meanwhile, and what a log made anew before then had after "
                              "the last record read is lost (a gap is recorded)",
                              path_text(spill_->file()), spill_->max_bytes()));
        }
    } catch (const std::exception& e) {
        if (!spill_full_) {
            warn_(fmt::format("{}; no more is read until the database takes records again",
                              e.what()));
        }
    }
    spill_full_ = true;
    return false;
}

// The spill's number of a log, putting the log in the spill when it has none
// there yet. False when the spill cannot take it.
bool Collector::spill_log_of(std::optional<std::uint32_t>& number, const StoredLog* stored,
                             bool successor, const LogIdentity& identity,
                             const std::vector<ColumnView>& columns, const std::string& where) {
    if (number) {
        return true;
    }
    SpillLog log;
    log.number = spill_->next_number();
    log.stored_id = stored ? stored->id : 0;
    log.generation = stored ? stored->generation : 0;
    log.successor = successor;
    log.identity = identity;
    log.columns = columns;
    log.where = where;
    if (!spill_add([&] { return spill_->add_log(log); })) {
        return false;
    }
    number = log.number;
    return true;
}

// While the database is away: the log's new whole records into the spill,
// a batch an entry.
void Collector::spill_some(Tracked& t) {
    if (!spill_ || spill_full_ || (!t.bound && !t.spill_log)) {
        return;
    }
    Source& s = *t.source;
    if (!t.spill_log) {
        if (!spill_log_of(t.spill_log, &t.stored, false, t.identity, t.columns, s.name())) {
            return;
        }
        t.spilled = t.stored.next_record;
    }
    const std::size_t record_size = s.identity().record_size();
    const std::size_t per_batch = std::max<std::size_t>(1, settings_.batch_bytes / record_size);
    for (int round = 0; round < 8 && !stop_requested(); ++round) {
        const std::uint64_t from = t.spilled;
        if (from >= s.record_count()) {
            break;
        }
        buffer_.clear();
        std::size_t got = 0;
        try {
            got = s.read(from, per_batch, buffer_);
        } catch (const SourceError& e) {
            if (e.what() != t.last_note) {
                warn_(e.what());
                t.last_note = e.what();
            }
            break;
        }
        if (got == 0 ||
            !spill_add([&] { return spill_->add_records(*t.spill_log, from, buffer_, got); })) {
            break;
        }
        t.spilled = from + got;
    }
}

// A log the spill holds that was not registered when it was spilled: the
// stored generation whose records agree with the spill's, or a new one.
StoredLog Collector::bind_spilled(const SpillLog& log, const SpillContents& contents,
                                  std::span<const unsigned char> image) {
    const std::size_t size = log.identity.record_size();
    const std::vector<StoredLog> generations = generations_of(store_, log.identity);
    for (const StoredLog& found : generations) {
        if (found.next_record == 0) {
            return found;
        }
        const std::uint64_t check = found.next_record - 1;
        bool agrees = true;
        for (const SpillRecords& r : contents.records) {
            if (r.log == log.number && r.first <= check && check < r.first + r.count) {
                const auto spilled =
                    image.subspan(r.offset + static_cast<std::size_t>(check - r.first) * size, size);
                const auto stored = store_.stored_record(found.id, check);
                agrees = !stored || same_record(*stored, spilled, log.columns);
                break;
            }
        }
        if (agrees) {
            return found;
        }
        // Rewritten in place under the same identity: not this generation.
    }
    const std::uint64_t generation = generations.size();
    if (!log.successor) {
        if (const auto before = store_.last_log_from(log.where)) {
            note_path_gap(log.where, *before);
        }
    }
    const StoredLog added = store_.add_log(log.identity, generation, log.columns, log.where);
    ++totals_.new_logs;
    say_(fmt::format("{}: a new log ({}{}), kept in the spill; collecting it", log.where,
                     log.identity.describe(),
                     generation ? fmt::format(", rewrite {}", generation) : ""));
    return added;
}

// The spill into the store, in the order it was written; then it is
// removed. What the store holds already is skipped (the position says so),
// so a spill that went in only in part (a kill, the database away again)
// goes in whole and once the next time.
void Collector::drain(const std::vector<Tracked*>& order) {
    std::vector<unsigned char> image;
    SpillContents contents;
    try {
        contents = spill_->load(image);
    } catch (const std::exception& e) {
        throw StoreError(StoreError::Kind::fatal, e.what());
    }
    std::map<std::uint32_t, StoredLog> logs;
    std::uint64_t records = 0;
    for (const SpillItem& item : contents.items) {
        if (stop_requested()) {
            return;
        }
        if (item.kind == SpillItem::Kind::log) {
            const SpillLog& log = contents.logs[item.index];
            logs[log.number] =
                log.stored_id ? store_.reload(log.stored_id) : bind_spilled(log, contents, image);
            logs_seen_.insert(logs[log.number].id);
            totals_.logs = logs_seen_.size();
            continue;
        }
        if (item.kind == SpillItem::Kind::gap) {
            const SpillGap& g = contents.gaps[item.index];
            store_.record_gap({logs.at(g.log).id, g.from, g.to, g.noticed});
            continue;
        }
        const SpillRecords& r = contents.records[item.index];
        StoredLog& log = logs.at(r.log);
        const std::size_t size = [&] {
            for (const SpillLog& l : contents.logs) {
                if (l.number == r.log) {
                    return l.identity.record_size();
                }
            }
            return std::size_t{0};
        }();
        const std::uint64_t end = r.first + r.count;
        for (int attempt = 0; attempt < 2 && log.next_record < end; ++attempt) {
            const std::uint64_t from = log.next_record;
            if (from < r.first) {
                break; // records before these are not stored: the log gives them, or a gap
            }
            const auto bytes = std::span<const unsigned char>(image).subspan(
                r.offset + static_cast<std::size_t>(from - r.first) * size,
                static_cast<std::size_t>(end - from) * size);
            if (store_.append({log.id, from, size, bytes}) == Append::done) {
                log.next_record = end;
                records += end - from;
            } else {
                log = store_.reload(log.id);
            }
        }
    }
    spill_->clear();
    spilling_ = false;
    spill_full_ = false;
    totals_.records += records;
    if (records > 0) {
        say_(fmt::format("{}: {} records kept while the database was away went in",
                         store_.name(), records));
    }
    // The sources go on from the stored positions; a log first kept in the
    // spill is the one the spill registered.
    for (Tracked* t : order) {
        if (t->bound) {
            t->stored = store_.reload(t->stored.id);
        } else if (t->spill_log && logs.count(*t->spill_log) != 0) {
            t->stored = store_.reload(logs.at(*t->spill_log).id);
            t->bound = true;
            t->need_bind = false;
            t->behind = false;
        }
        t->spill_log.reset();
        t->spilled = 0;
    }
}

void Collector::status(Tracked& t, bool final) {
    if (settings_.quiet || !t.bound) {
        return;
    }
    const auto now = Clock::now();
    const std::uint64_t have = t.source->record_count();
    // A source shorter than what is stored counts as 0 behind; the plain subtraction would wrap.
    const std::uint64_t behind = have > t.stored.next_record ? have - t.stored.next_record : 0;
    if (!final && now - t.status_at < settings_.status_every) {
        return;
    }
    if (t.added == t.added_at_status && behind == t.behind_at_status) {
        return; // quiet when nothing changes
    }
    // The rate covers the time since the last printed line, not the whole run: 1,200 rows in 10
    // seconds give 120.
    const double seconds = std::chrono::duration<double>(now - t.status_at).count();
    const double rate = seconds > 0 ? static_cast<double>(t.added - t.added_at_status) / seconds : 0;
    std::string last = "none";
    if (t.stored.next_record > 0) {
        buffer_.clear();
        try {
            // The time comes from the source, not the store. If the source cannot give that
            // record, the line says "none" and collecting is not disturbed.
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
    case SourceEvent::asking:
        return false;
    case SourceEvent::not_a_log:
        warn_(fmt::format("{}: skipped: {}", s.name(), s.note()));
        t.skipped = true;
        ++totals_.skipped;
        s.leave();
        return false;
    case SourceEvent::waiting:
        if (settings_.once) {
            warn_(fmt::format("{}: skipped: {}", s.name(), s.why_waiting()));
            t.done = true;
            ++totals_.skipped;
            s.leave();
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
        if ((t.bound || t.spill_log) && !t.previous) {
            t.previous = Previous{t.stored, t.describe, seen_before, s.previous_end(), t.bound,
                                  t.spill_log, t.have(), t.identity, t.columns, s.name()};
        }
        t.bound = false;
        t.behind = false;
        t.need_bind = true;
        t.spill_log.reset();
        t.spilled = 0;
        t.describe = s.identity().describe();
        t.identity = s.identity();
        t.columns = s.columns();
        break;
    case SourceEvent::retagged:
        t.columns = s.columns();
        t.retag = s.note();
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
    if (t.need_bind && !t.spill_log) {
        bool bound = false;
        if (!spilling_) {
            try {
                bool known = false;
                bound = with_store([&] { known = bind(t); }) && known;
            } catch (const StoreError& e) {
                // A log the database refuses for good (wider than it allows):
                // this source stops, the others go on.
                stop_source(t, fmt::format("{} (the log was not taken in: {} columns)", e.what(),
                                           s.identity().columns()));
                return false;
            } catch (const SourceError& e) {
                // The file went away while its records were compared: look again.
                if (e.what() != t.last_note) {
                    warn_(e.what());
                    t.last_note = e.what();
                }
                return false;
            }
        }
        if (bound) {
            t.need_bind = false;
            if (t.previous && t.previous->stored.id != t.stored.id) {
                note_gap(s.name(), *t.previous);
            }
            t.previous.reset();
        } else if (spilling_) {
            // The database is away: the log is kept in the spill from its
            // first record, and registered when the spill goes in.
            if (!spill_log_of(t.spill_log, nullptr, t.previous.has_value(), t.identity, t.columns,
                              s.name())) {
                return false;
            }
            t.spilled = 0;
            if (t.previous) {
                note_gap(s.name(), *t.previous);
                t.previous.reset();
            }
        } else {
            return false;
        }
    }
    if (t.retag && t.bound && !t.need_bind && !spilling_ && !t.spill_log) {
        // Its records from the stored position on go in with the new tags.
        // While the database is away they go to the spill with the set they
        // had, and the new tags take the records after them.
        try {
            if (!with_store([&] { retag(t); })) {
                return false;
            }
        } catch (const StoreError& e) {
            stop_source(t, fmt::format("{} (the log's new tags were not taken in)", e.what()));
            return false;
        }
    }
    bool added = false;
    if (!t.behind) {
        if (!spilling_ && !t.retag) {
            added = append_some(t);
        }
        if (spilling_) {
            spill_some(t);
        }
    }
    if (settings_.once && !spilling_ &&
        (t.behind || t.stored.next_record >= s.record_count())) {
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
                t->source->watch(&wakeup_);
                // Where it is likely to go on: a feed is asked for from
                // there. Only a hint: a database that cannot tell now is
                // no trouble of this source's.
                try {
                    if (const auto last = store_.last_log_from(name)) {
                        t->source->expect(last->next_record);
                    }
                } catch (const StoreError&) {
                }
                order.push_back(t.get());
                tracked.emplace(name, std::move(t));
            }
        }
    };
    take(sources());
    auto listed_at = Clock::now();
    while (!stop_requested()) {
        if (spilling_) {
            with_store([&] { drain(order); });
        }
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
        if (settings_.once && all_done && pending_gaps_.empty() && !spilling_) {
            break;
        }
        if (!settings_.once && Clock::now() - listed_at > std::chrono::seconds(2)) {
            take(sources());
            listed_at = Clock::now();
        }
        if (!added) {
            // Until a source rings, or the poll's time (a file source
            // rings not), looking at the stop request every 50 ms.
            const auto until = Clock::now() + settings_.poll;
            for (auto now = Clock::now(); !stop_requested() && now < until; now = Clock::now()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
                if (wakeup_.wait(std::min<std::chrono::milliseconds>(
                        left + std::chrono::milliseconds(1), std::chrono::milliseconds(50)))) {
                    break;
                }
            }
        }
    }
    for (Tracked* t : order) {
        status(*t, true);
    }
    return totals_;
}

} // namespace snaplog::cli
