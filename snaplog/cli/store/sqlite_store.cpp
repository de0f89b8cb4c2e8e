// The collect Store in SQLite.
#include "store/sqlite_store.h"

#include "snaplog/file_names.h"
#include "snaplog/little_endian.h"
#include "store/column_tags.h"
#include "store/rollup_reading.h"
#include "store/rollups.h"
#include "store/schema.h"
#include "store/sqlite_db.h"

#include <fmt/core.h>
#include <sqlite3.h>

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <queue>

namespace snaplog::cli {

namespace {

// How long a statement waits for another writer's lock before the call gives
// a retry error (the collector then says so and tries again).
constexpr int busy_wait_ms = 2000;

std::uint32_t now_seconds() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// Whether SQLite's result code is one that waiting may mend.
bool retryable_code(int code) {
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_CONSTRAINT: // a row of another collector: reload the position
        return true;
    default:
        return false;
    }
}

// What a retryable failure means, for people.
std::string retry_reason(int code) {
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "locked by another program";
    case SQLITE_FULL:
        return "the disk is full";
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
        return "it cannot be written";
    case SQLITE_IOERR:
        return "a write failed";
    default:
        return "it refused the change";
    }
}

StoreError store_error(const DatabaseError& e) {
    if (retryable_code(e.code())) {
        return StoreError(StoreError::Kind::retry,
                          fmt::format("{} ({})", retry_reason(e.code()), e.what()));
    }
    return StoreError(StoreError::Kind::fatal, e.what());
}

// The 32-bit word a stored value came from: a float column's value (NULL: a
// NaN), or a word column's word.
std::uint32_t stored_word(const Statement& s, int at, bool is_float) {
    if (!is_float) {
        return static_cast<std::uint32_t>(s.int64(at));
    }
    if (s.is_null(at)) {
        return 0x7FC00000u;
    }
    return std::bit_cast<std::uint32_t>(static_cast<float>(s.real(at)));
}

class SqliteStore final : public Store {
public:
    SqliteStore(const std::filesystem::path& path, bool to_read)
        : db_(path, busy_wait_ms, to_read), to_read_(to_read) {
        guarded([&] {
            if (to_read) {
                if (!db_.has_table("collect_schema")) {
                    throw StoreError(StoreError::Kind::fatal,
                                     fmt::format("{}: not a database that snaplog collect made",
                                                 name()));
                }
                prepare_schema();
                load_sets();
                return;
            }
            // Pages of 16 KiB for a new database (an old one keeps its own):
            // a quarter of the writes of the default 4 KiB for the same rows,
            // each page going once to the log and once to the database.
            db_.exec("PRAGMA page_size = 16384");
            if (!db_.has_table("collect_schema")) {
                // A new database gives the pages of dropped rows back to the
                // disk (--keep): incremental vacuum, which can only be chosen
                // before the first table and the WAL. One made before keeps
                // them as free pages that new rows fill first.
                db_.exec("PRAGMA auto_vacuum = INCREMENTAL");
            }
            db_.exec("PRAGMA journal_mode = WAL");
            // WAL with NORMAL keeps every commit through a crash of the
            // program; a power cut may lose the last commits, positions and
            // rows together.
            db_.exec("PRAGMA synchronous = NORMAL");
            db_.exec("PRAGMA cache_size = -16384"); // 16 MiB: the time index stays in memory
            if (!db_.has_table("collect_schema")) {
                // A new database: the schema is made under the write lock
                // (another collector may be making it too).
                db_.exec("BEGIN IMMEDIATE");
                prepare_schema();
                db_.exec("COMMIT");
            } else {
                prepare_schema(); // reads the version only: no lock needed
            }
            load_sets();
        });
    }

    std::string name() const override { return db_.name(); }

    std::optional<StoredLog> find_log(const LogIdentity& identity,
                                      std::uint64_t generation) override {
        return guarded([&] { return find(identity.key(), generation); });
    }

    std::optional<std::int64_t> find_column_set(const LogIdentity& identity,
                                                const std::vector<ColumnView>& columns) override {
        return guarded([&]() -> std::optional<std::int64_t> {
            const std::string tags = tags_text(columns);
            Statement find = db_.prepare(
                "SELECT id FROM column_sets WHERE address_block = ?1 AND tags = ?2");
            find.bind_blob(1, identity.address_block);
            find.bind(2, std::string_view(tags));
            if (find.step()) {
                return find.int64(0);
            }
            return std::nullopt;
        });
    }

    StoredLog add_log(const LogIdentity& identity, std::uint64_t generation,
                      const std::vector<ColumnView>& columns, std::string_view where,
                      const LogStart& start) override {
        return guarded([&] {
            db_.exec("BEGIN IMMEDIATE");
            const std::vector<unsigned char> key = identity.key();
            if (auto have = find(key, generation)) {
                db_.exec("COMMIT");
                return *have;
            }
            const std::int64_t set = column_set(identity, columns);
            Statement add = db_.prepare(
                "INSERT INTO logs (identity, generation, column_set, created, first_source, "
                "registered, next_record, last_time, last_in_second) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
            add.bind_blob(1, key);
            add.bind(2, static_cast<std::int64_t>(generation));
            add.bind(3, set);
            add.bind(4, std::int64_t{identity.ctime()});
            add.bind(5, where);
            add.bind(6, std::int64_t{now_seconds()});
            add.bind(7, static_cast<std::int64_t>(start.next_record));
            add.bind(8, std::int64_t{start.last_time});
            add.bind(9, std::int64_t{start.last_in_second});
            add.step();
            StoredLog log;
            log.id = db_.last_insert_rowid();
            log.column_set = set;
            log.generation = generation;
            log.next_record = start.next_record;
            log.last_time = start.last_time;
            log.last_in_second = start.last_in_second;
            db_.exec("COMMIT");
            log_sets_[log.id] = set;
            return log;
        });
    }

    std::optional<StoredLog> last_log_from(std::string_view where) override {
        return guarded([&]() -> std::optional<StoredLog> {
            Statement s = db_.prepare("SELECT id, column_set, generation, next_record, last_time, "
                                      "last_in_second FROM logs WHERE first_source = ?1 "
                                      "ORDER BY id DESC LIMIT 1");
            s.bind(1, where);
            if (!s.step()) {
                return std::nullopt;
            }
            return stored_log(s);
        });
    }

    StoredLog reload(std::int64_t id) override {
        return guarded([&] {
            Statement s = db_.prepare("SELECT id, column_set, generation, next_record, last_time, "
                                      "last_in_second FROM logs WHERE id = ?1");
            s.bind(1, id);
            if (!s.step()) {
                throw StoreError(StoreError::Kind::fatal,
                                 fmt::format("{}: log {} is gone from it", name(), id));
            }
            return stored_log(s);
        });
    }

    std::optional<std::vector<unsigned char>> stored_record(std::int64_t log,
                                                            std::uint64_t record) override {
        return guarded([&]() -> std::optional<std::vector<unsigned char>> {
            const SetInfo& set = set_of_log(log);
            std::vector<unsigned char> bytes;
            for (const PartInfo& part : set.parts) {
                std::string sql = "SELECT time";
                for (std::size_t i = part.first; i < part.end; ++i) {
                    sql += fmt::format(", c{}", i);
                }
                Statement s = db_.prepare(
                    sql + fmt::format(" FROM {} WHERE row_key = ?1", part.table));
                s.bind(1, row_key(log, record));
                if (!s.step()) {
                    return std::nullopt;
                }
                if (bytes.empty()) {
                    append_le32(bytes, static_cast<std::uint32_t>(s.int64(0)));
                }
                for (std::size_t i = part.first; i < part.end; ++i) {
                    append_le32(bytes, stored_word(s, static_cast<int>(i - part.first) + 1,
                                                   set.is_float[i]));
                }
            }
            return bytes;
        });
    }

    Append append(const Batch& batch) override {
        return guarded([&] {
            db_.exec("BEGIN IMMEDIATE");
            Statement pos = db_.prepare(
                "SELECT next_record, last_time, last_in_second FROM logs WHERE id = ?1");
            pos.bind(1, batch.log);
            if (!pos.step() || static_cast<std::uint64_t>(pos.int64(0)) != batch.first) {
                db_.exec("ROLLBACK");
                return Append::moved;
            }
            SecondCounter seconds(batch.first, static_cast<std::uint32_t>(pos.int64(1)),
                                  static_cast<std::uint32_t>(pos.int64(2)));
            // Done with it before the commit: a statement left on its row holds
            // the connection's read of the WAL, and while it does no
            // checkpoint can move the WAL's pages into the database, so the
            // WAL grew by every batch for as long as the collector ran.
            pos.reset();
            const SetInfo& set = set_of_log(batch.log);
            const std::size_t n = batch.count();
            // The rollups of these records, in the same transaction: the plain
            // values as the rows are bound, the others as the view computes
            // them, read back.
            std::optional<Accumulators> acc;
            if (rollups_kept() && n > 0) {
                acc.emplace(accumulators(set));
            }
            // Each record's number within its second, once for every part.
            in_seconds_.resize(n);
            for (std::size_t k = 0; k < n; ++k) {
                in_seconds_[k] = seconds.next(record_word(
                    batch.bytes.subspan(k * batch.record_size, batch.record_size), 0));
            }
            for (const PartInfo& part : set.parts) {
                // Rows go in rows_per_insert at a time, the rest one by one.
                const std::size_t params = part.end - part.first + 5;
                std::size_t k = 0;
                for (const std::size_t rows : {rows_per_insert(params), std::size_t{1}}) {
                    Statement& insert = insert_for(part, rows);
                    insert.reset();
                    for (; k + rows <= n; k += rows) {
                        for (std::size_t j = 0; j < rows; ++j) {
                            const std::uint64_t number = batch.first + k + j;
                            const auto record = batch.bytes.subspan((k + j) * batch.record_size,
                                                                    batch.record_size);
                            bind_row(insert, static_cast<int>(j * params), set, part, batch.log,
                                     number, in_seconds_[k + j], record,
                                     acc ? &*acc : nullptr);
                        }
                        insert.step();
                        insert.reset();
                    }
                }
            }
            Statement move = db_.prepare("UPDATE logs SET next_record = ?2, last_time = ?3, "
                                         "last_in_second = ?4 WHERE id = ?1");
            move.bind(1, batch.log);
            move.bind(2, static_cast<std::int64_t>(batch.first + n));
            move.bind(3, std::int64_t{seconds.last_time()});
            move.bind(4, std::int64_t{seconds.last_in_second()});
            move.step();
            // A gap these records fill keeps only what is still missing.
            const auto end = static_cast<std::int64_t>(batch.first + n);
            Statement filled = db_.prepare("DELETE FROM gaps WHERE log = ?1 AND end_missing <= ?2");
            filled.bind(1, batch.log);
            filled.bind(2, end);
            filled.step();
            Statement shrunk = db_.prepare(
                "UPDATE gaps SET first_missing = ?2 WHERE log = ?1 AND first_missing < ?2");
            shrunk.bind(1, batch.log);
            shrunk.bind(2, end);
            shrunk.step();
            if (acc) {
                const std::int64_t id = set_id_of_log(batch.log);
                if (set.plain.size() < set.columns.size()) {
                    const auto& groups = computed_groups(set);
                    for (std::size_t g = 0; g < groups.size(); ++g) {
                        Statement& values = values_of(id, set, g);
                        values.reset();
                        values.bind(1, row_key(batch.log, batch.first));
                        values.bind(2, row_key(batch.log, batch.first + n - 1));
                        accumulate(groups[g], values, *acc);
                    }
                }
                merge_rollups(id, *acc);
            }
            db_.exec("COMMIT");
            return Append::done;
        });
    }

    void record_gap(const Gap& gap) override {
        guarded([&] {
            // From the position on; not at all when it is stored, or there.
            Statement s = db_.prepare(
                "INSERT INTO gaps (log, first_missing, end_missing, noticed) "
                "SELECT id, max(next_record, ?2), ?3, ?4 FROM logs WHERE id = ?1 "
                "AND (?3 IS NULL OR ?3 > max(next_record, ?2)) "
                "AND NOT EXISTS (SELECT 1 FROM gaps WHERE log = ?1 AND end_missing IS ?3 "
                "AND first_missing <= max(logs.next_record, ?2))");
            s.bind(1, gap.log);
            s.bind(2, static_cast<std::int64_t>(gap.from));
            if (gap.to) {
                s.bind(3, static_cast<std::int64_t>(*gap.to));
            } else {
                s.bind_null(3);
            }
            s.bind(4, std::int64_t{gap.noticed});
            s.step();
        });
    }

    // Runs `deletes` (each deleting at most drop_rows_per_piece rows), all
    // in one short transaction, until a piece deletes fewer; the rows the
    // last of them deleted, summed over the pieces.
    std::uint64_t delete_in_pieces(const std::vector<Statement*>& deletes) {
        std::uint64_t deleted = 0;
        for (;;) {
            db_.exec("BEGIN IMMEDIATE");
            for (Statement* s : deletes) {
                s->reset();
                s->step();
                s->reset();
            }
            const auto n = static_cast<std::uint64_t>(db_.changes());
            db_.exec("COMMIT");
            deleted += n;
            if (n < drop_rows_per_piece) {
                return deleted;
            }
        }
    }

    std::uint64_t drop_before(std::uint32_t cutoff) override {
        return guarded([&] {
            // In pieces, each its own short transaction, so that a batch of
            // another collector waits for one piece at most, never for the
            // whole drop.
            std::uint64_t dropped = 0;
            load_sets();
            for (const auto& [id, set] : sets_) {
                // The other parts first (they are chosen by the first's rows),
                // in the same transaction: the parts keep the same records.
                std::vector<std::unique_ptr<Statement>> deletes;
                for (std::size_t k = set.parts.size(); k-- > 0;) {
                    // Of a set in parts, the same rows of each: in the
                    // order of the time index.
                    deletes.push_back(db_.prepare_kept(fmt::format(
                        "DELETE FROM {0} WHERE row_key IN (SELECT row_key FROM {1} WHERE "
                        "time < ?1{2} LIMIT {3})",
                        set.parts[k].table, set.table,
                        set.parts.size() > 1 ? " ORDER BY time, row_key" : "",
                        drop_rows_per_piece)));
                    deletes.back()->bind(1, std::int64_t{cutoff});
                }
                std::vector<Statement*> steps;
                for (auto& s : deletes) {
                    steps.push_back(s.get());
                }
                dropped += delete_in_pieces(steps);
            }
            give_back_free_pages();
            return dropped;
        });
    }
    std::uint64_t rebuild_rollups(const TimeRange& range) override {
        return guarded([&] {
            db_.exec("BEGIN IMMEDIATE");
            const std::uint64_t made = remake_rollups(range);
            db_.exec("COMMIT");
            return made;
        });
    }

    std::uint64_t drop_rollups_before(std::uint32_t width, std::uint32_t cutoff) override {
        return guarded([&] {
            std::uint64_t dropped = 0;
            for (const RollupTable& t : rollup_tables) {
                if (t.width != width) {
                    continue;
                }
                // In pieces, as drop_before.
                Statement s = db_.prepare(fmt::format(
                    "DELETE FROM {0} WHERE (column_set, position, bucket) IN (SELECT column_set, "
                    "position, bucket FROM {0} WHERE bucket <= ?1 LIMIT {1})",
                    t.table, drop_rows_per_piece));
                s.bind(1, std::int64_t{cutoff} - std::int64_t{width});
                dropped += delete_in_pieces({&s});
            }
            give_back_free_pages();
            return dropped;
        });
    }

    std::vector<StoredColumnSet> column_sets(const TimeRange& range) override {
        return guarded([&] {
            load_sets();
            std::vector<StoredColumnSet> out;
            for (const auto& [id, set] : sets_) {
                Statement any = db_.prepare(fmt::format(
                    "SELECT 1 FROM {} WHERE time BETWEEN ?1 AND ?2 LIMIT 1", set.table));
                any.bind(1, std::int64_t{range.from});
                any.bind(2, std::int64_t{range.to});
                if (any.step()) {
                    out.push_back({id, set.columns});
                }
            }
            return out;
        });
    }

    void read_range(const TimeRange& range,
                    const std::function<bool(const StoredRecord&)>& row) override {
        guarded([&] {
            load_sets();
            // One cursor per column set in time order, merged.
            struct Cursor {
                std::int64_t set;
                const SetInfo* info;
                std::unique_ptr<Statement> s;
                // Of a set in parts, the other parts' rows, stepped with s.
                std::vector<std::unique_ptr<Statement>> more;
                bool step() {
                    const bool have = s->step();
                    for (auto& m : more) {
                        if (m->step() != have) {
                            throw parts_differ(*info);
                        }
                    }
                    return have;
                }
            };
            std::vector<Cursor> cursors;
            db_.exec("BEGIN"); // one snapshot for every set
            for (const auto& [id, set] : sets_) {
                Cursor c{id, &set, nullptr, {}};
                for (const PartInfo& part : set.parts) {
                    std::string sql = "SELECT time, log, record, in_second";
                    for (std::size_t i = part.first; i < part.end; ++i) {
                        sql += fmt::format(", c{}", i);
                    }
                    sql += fmt::format(" FROM {} WHERE time BETWEEN ?1 AND ?2 "
                                       "ORDER BY time, log, record",
                                       part.table);
                    auto s = db_.prepare_kept(sql);
                    s->bind(1, std::int64_t{range.from});
                    s->bind(2, std::int64_t{range.to});
                    (c.s ? c.more.emplace_back() : c.s) = std::move(s);
                }
                cursors.push_back(std::move(c));
            }
            auto key = [](const Statement& s) {
                return std::make_tuple(s.int64(0), s.int64(1), s.int64(2));
            };
            auto later = [&](std::size_t a, std::size_t b) {
                return key(*cursors[a].s) > key(*cursors[b].s);
            };
            std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heads(
                later);
            for (std::size_t i = 0; i < cursors.size(); ++i) {
                if (cursors[i].step()) {
                    heads.push(i);
                }
            }
            std::vector<std::uint32_t> words;
            bool go_on = true;
            while (go_on && !heads.empty()) {
                const std::size_t i = heads.top();
                heads.pop();
                Cursor& c = cursors[i];
                const Statement& s = *c.s;
                words.assign(1, static_cast<std::uint32_t>(s.int64(0)));
                for (std::size_t k = 0; k < c.info->parts.size(); ++k) {
                    append_words(k == 0 ? s : *c.more[k - 1], *c.info, k, s, words);
                }
                go_on = row({s.int64(1), c.set, static_cast<std::uint64_t>(s.int64(2)),
                             static_cast<std::uint32_t>(s.int64(3)), words});
                if (go_on && c.step()) {
                    heads.push(i);
                }
            }
            cursors.clear();
            db_.exec("COMMIT");
        });
    }

    std::vector<LogPosition> positions(const TimeRange& range, RowCount* in_range) override {
        return guarded([&] {
            db_.exec("BEGIN"); // one snapshot for the positions and the count
            load_sets();
            std::vector<LogPosition> out;
            Statement s = db_.prepare("SELECT id, column_set, next_record FROM logs ORDER BY id");
            while (s.step()) {
                out.push_back({s.int64(0), s.int64(1), static_cast<std::uint64_t>(s.int64(2))});
            }
            if (in_range) {
                *in_range = {};
                for (const auto& [id, set] : sets_) {
                    Statement count = db_.prepare(fmt::format(
                        "SELECT count(*), max(time) FROM {} WHERE time BETWEEN ?1 AND ?2",
                        set.table));
                    count.bind(1, std::int64_t{range.from});
                    count.bind(2, std::int64_t{range.to});
                    count.step();
                    in_range->rows += static_cast<std::uint64_t>(count.int64(0));
                    if (!count.is_null(1)) {
                        in_range->last = std::max(in_range->last.value_or(0),
                                                  static_cast<std::uint32_t>(count.int64(1)));
                    }
                }
            }
            db_.exec("COMMIT");
            return out;
        });
    }

    RowCount count_log(std::int64_t log, std::uint64_t first, std::uint64_t end,
                       const TimeRange& range) override {
        return guarded([&] {
            Statement s = db_.prepare(fmt::format("SELECT count(*), max(time) FROM {} WHERE "
                                                  "row_key >= ?1 AND "
                                                  "row_key < ?2 AND time BETWEEN ?3 AND ?4",
                                                  set_of_log(log).table));
            s.bind(1, row_key(log, first));
            s.bind(2, row_key(log, end));
            s.bind(3, std::int64_t{range.from});
            s.bind(4, std::int64_t{range.to});
            s.step();
            RowCount out{static_cast<std::uint64_t>(s.int64(0)), std::nullopt};
            if (!s.is_null(1)) {
                out.last = static_cast<std::uint32_t>(s.int64(1));
            }
            return out;
        });
    }

    void read_log(std::int64_t log, std::uint64_t first, std::size_t limit,
                  const std::function<bool(const StoredRecord&)>& row) override {
        guarded([&] {
            const std::int64_t set_id = set_id_of_log(log);
            const SetInfo& set = sets_.at(set_id);
            std::vector<std::unique_ptr<Statement>> parts;
            for (const PartInfo& part : set.parts) {
                std::string sql = "SELECT time, log, record, in_second";
                for (std::size_t i = part.first; i < part.end; ++i) {
                    sql += fmt::format(", c{}", i);
                }
                // The rowid is log x factor + record: one range of it is the
                // log's.
                Statement& s = *parts.emplace_back(db_.prepare_kept(
                    sql + fmt::format(" FROM {} WHERE row_key >= ?1 AND row_key < ?2 "
                                      "ORDER BY row_key LIMIT ?3",
                                      part.table)));
                s.bind(1, row_key(log, first));
                s.bind(2, row_key(log + 1, 0));
                s.bind(3, static_cast<std::int64_t>(limit));
            }
            const bool in_parts = parts.size() > 1;
            if (in_parts) {
                db_.exec("BEGIN"); // one snapshot for every part
            }
            std::vector<std::uint32_t> words;
            for (;;) {
                const bool have = parts[0]->step();
                for (std::size_t k = 1; k < parts.size(); ++k) {
                    if (parts[k]->step() != have) {
                        throw parts_differ(set);
                    }
                }
                if (!have) {
                    break;
                }
                const Statement& s = *parts[0];
                words.assign(1, static_cast<std::uint32_t>(s.int64(0)));
                for (std::size_t k = 0; k < parts.size(); ++k) {
                    append_words(*parts[k], set, k, s, words);
                }
                if (!row({log, set_id, static_cast<std::uint64_t>(s.int64(2)),
                          static_cast<std::uint32_t>(s.int64(3)), words})) {
                    break;
                }
            }
            parts.clear();
            if (in_parts) {
                db_.exec("COMMIT");
            }
        });
    }

    bool has_rollups() override {
        return guarded([&] { return db_.has_table("rollup_minutes") && db_.has_table("rollup_hours"); });
    }

    std::optional<TimeSpan> row_span(std::int64_t column_set, const TimeRange& range) override {
        return guarded([&]() -> std::optional<TimeSpan> {
            load_sets();
            const auto set = sets_.find(column_set);
            if (set == sets_.end()) {
                return std::nullopt;
            }
            Statement s = db_.prepare(row_span_sql(set->second.table, range));
            if (!s.step() || s.is_null(0)) {
                return std::nullopt;
            }
            return TimeSpan{static_cast<std::uint32_t>(s.int64(0)),
                            static_cast<std::uint32_t>(s.int64(1))};
        });
    }

    std::optional<std::uint32_t> first_rollup(RollupSpan span, std::int64_t column_set,
                                              std::size_t position) override {
        return guarded([&]() -> std::optional<std::uint32_t> {
            Statement s = db_.prepare(first_rollup_sql(span, column_set, position));
            if (!s.step() || s.is_null(0)) {
                return std::nullopt;
            }
            return static_cast<std::uint32_t>(s.int64(0));
        });
    }

    void read_rollups(const RollupQuery& query,
                      const std::function<void(const Rollup&)>& each) override {
        guarded([&] {
            constexpr double none = std::numeric_limits<double>::quiet_NaN();
            const auto real = [&](const Statement& s, int at) {
                return s.is_null(at) ? none : s.real(at);
            };
            Statement s = db_.prepare(rollup_read_sql(query));
            while (s.step()) {
                each({s.int64(0), static_cast<std::uint64_t>(s.int64(1)), real(s, 2), real(s, 3),
                      real(s, 4), real(s, 5), real(s, 6), static_cast<std::uint32_t>(s.int64(7)),
                      static_cast<std::uint32_t>(s.int64(8))});
            }
        });
    }

private:
    // A part of a set's rows (a set of one table has one, rows_N).
    struct PartInfo : RowsPart {
        std::unique_ptr<Statement> insert;     // rows_per_insert rows
        std::unique_ptr<Statement> insert_one; // one row
        std::unique_ptr<Statement> values;     // engineering values of a range of row keys
        std::vector<std::size_t> plain;        // columns of rollup_value_is_plain()
        std::vector<std::uint8_t> is_plain;    // per column: 1 for one of `plain`
        std::vector<std::size_t> computed;     // the others
    };
    struct SetInfo {
        std::int64_t id = 0;
        std::string table;                  // the first part's
        std::vector<std::uint8_t> is_float; // per column: 1 for a float column
        std::vector<ColumnView> columns;
        std::vector<PartInfo> parts;
        // Engineering values of a range of row keys, one SELECT per group of
        // `computed` (rollup_value_groups), each prepared when first used.
        std::vector<std::unique_ptr<Statement>> values;
        std::vector<std::size_t> plain;        // columns of rollup_value_is_plain()
        std::vector<std::uint8_t> is_plain;    // per column: 1 for one of `plain`
        std::vector<std::size_t> computed;     // the others
        std::vector<std::vector<std::size_t>> computed_groups;
    };

    // A part's rows do not match the first part's: a fault of the database.
    static StoreError parts_differ(const SetInfo& set) {
        return StoreError(StoreError::Kind::fatal,
                          fmt::format("the rows tables of column set {} ({} and the others) do "
                                      "not hold the same records",
                                      set.id, set.table));
    }

    // Appends to `words` the values of part `k` of `set` from `s`, a row of
    // that part, after checking that its keys are those of `first` (the
    // first part's row).
    static void append_words(const Statement& s, const SetInfo& set, std::size_t k,
                             const Statement& first, std::vector<std::uint32_t>& words) {
        if (k > 0 && (s.int64(1) != first.int64(1) || s.int64(2) != first.int64(2) ||
                      s.int64(0) != first.int64(0))) {
            throw parts_differ(set);
        }
        const PartInfo& part = set.parts[k];
        for (std::size_t i = part.first; i < part.end; ++i) {
            words.push_back(stored_word(s, static_cast<int>(i - part.first) + 4, set.is_float[i]));
        }
    }

    // The accumulation of the minutes (the hours are folded from them), for
    // rows of `set`.
    using Accumulators = RollupAccumulator;
    static Accumulators accumulators(const SetInfo& set) {
        return RollupAccumulator(rollup_tables[0].width, set.columns.size());
    }

    // The groups of a set's computed columns, each read by a SELECT of its own.
    static const std::vector<std::vector<std::size_t>>& computed_groups(const SetInfo& set) {
        auto& info = const_cast<SetInfo&>(set);
        if (info.computed_groups.empty()) {
            info.computed_groups =
                rollup_value_groups(sqlite_dialect(), info.computed, info.parts.size());
            info.values.resize(info.computed_groups.size());
        }
        return info.computed_groups;
    }

    // The SELECT of the engineering values of group `g` of the set's
    // computed columns, of its rows with ?1 <= row_key <= ?2, for its
    // rollups; prepared once.
    Statement& values_of(std::int64_t id, const SetInfo& set, std::size_t g) {
        auto& info = const_cast<SetInfo&>(set);
        const auto& groups = computed_groups(set);
        std::unique_ptr<Statement>& values = info.values.at(g);
        if (!values) {
            values = db_.prepare_kept(rollup_values_sql(sqlite_dialect(), id, info.columns,
                                                        groups.at(g),
                                                        {info.parts.begin(), info.parts.end()}) +
                                      " WHERE row_key BETWEEN ?1 AND ?2");
        }
        return *values;
    }

    // Adds the values of the rows `s` gives (rollup_values_sql's columns, of
    // `positions`) to the accumulations; resets `s`.
    static void accumulate(const std::vector<std::size_t>& positions, Statement& s,
                           Accumulators& acc) {
        while (s.step()) {
            {
                RollupAccumulator& a = acc;
                a.record(s.int64(0), s.int64(1), s.int64(2));
                for (std::size_t k = 0; k < positions.size(); ++k) {
                    const int at = static_cast<int>(k) + 3;
                    if (!s.is_null(at)) {
                        a.value(positions[k], s.real(at));
                    }
                }
            }
        }
        s.reset();
    }

    // Merges the accumulation into the rollup tables; returns the rows
    // merged. Inside a write transaction.
    std::size_t merge_rollups(std::int64_t set, const Accumulators& acc) {
        std::array<std::vector<RollupRow>, 2> rows{acc.rows(set), {}};
        rows[1] = rollup_fold(rows[0], rollup_tables[1].width);
        constexpr std::size_t params = 15;
        for (std::size_t k = 0; k < 2; ++k) {
            // merge_rows_per_statement rows at a time, the rest one by one.
            std::size_t at = 0;
            for (const std::size_t many : {merge_rows_per_statement, std::size_t{1}}) {
                std::unique_ptr<Statement>& kept = merge_[k][many == 1 ? 1 : 0];
                if (!kept) {
                    std::string values = "VALUES ";
                    for (std::size_t j = 0; j < many; ++j) {
                        values += j ? ", (" : "(";
                        for (std::size_t i = 0; i < params; ++i) {
                            values += fmt::format("{}?{}", i ? ", " : "", j * params + i + 1);
                        }
                        values += ')';
                    }
                    kept = db_.prepare_kept(
                        rollup_merge_sql(rollup_tables[k].table, values, "min", "max"));
                }
                Statement& m = *kept;
                for (; at + many <= rows[k].size(); at += many) {
                    m.reset();
                    for (std::size_t j = 0; j < many; ++j) {
                        const RollupRow& r = rows[k][at + j];
                        const int b = static_cast<int>(j * params);
                        m.bind(b + 1, r.column_set);
                        m.bind(b + 2, r.position);
                        m.bind(b + 3, r.bucket);
                        m.bind(b + 4, r.count);
                        m.bind(b + 5, r.min);
                        m.bind(b + 6, r.max);
                        m.bind(b + 7, r.sum);
                        m.bind(b + 8, r.first);
                        m.bind(b + 9, r.first_at.time);
                        m.bind(b + 10, r.first_at.log);
                        m.bind(b + 11, r.first_at.record);
                        m.bind(b + 12, r.last);
                        m.bind(b + 13, r.last_at.time);
                        m.bind(b + 14, r.last_at.log);
                        m.bind(b + 15, r.last_at.record);
                    }
                    m.step();
                }
                m.reset();
            }
        }
        return rows[0].size() + rows[1].size();
    }

    // The rollups of every hour that `range` touches made anew from the
    // rows, a day of rows at a time. Returns the rollup rows made. Inside a
    // write transaction.
    std::uint64_t remake_rollups(const TimeRange& range) {
        const std::int64_t from = range.from - range.from % 3600;
        const std::int64_t to = std::int64_t{range.to} - range.to % 3600 + 3599;
        for (const RollupTable& t : rollup_tables) {
            Statement drop =
                db_.prepare(fmt::format("DELETE FROM {} WHERE bucket BETWEEN ?1 AND ?2", t.table));
            drop.bind(1, from);
            drop.bind(2, to);
            drop.step();
        }
        load_sets();
        std::uint64_t made = 0;
        constexpr std::int64_t day = 86400;
        for (const auto& [id, set] : sets_) {
            Statement span = db_.prepare(fmt::format(
                "SELECT min(time), max(time) FROM {} WHERE time BETWEEN ?1 AND ?2", set.table));
            span.bind(1, from);
            span.bind(2, to);
            if (!span.step() || span.is_null(0)) {
                continue;
            }
            const std::int64_t first = span.int64(0);
            const std::int64_t last = span.int64(1);
            // Every value as the view computes it.
            std::vector<std::size_t> all(set.columns.size());
            for (std::size_t i = 0; i < all.size(); ++i) {
                all[i] = i;
            }
            // In groups that each stay within SQLite's limits.
            const auto groups = rollup_value_groups(sqlite_dialect(), all, set.parts.size());
            std::vector<std::unique_ptr<Statement>> values;
            for (const auto& group : groups) {
                values.push_back(db_.prepare_kept(
                    rollup_values_sql(sqlite_dialect(), id, set.columns, group,
                                      {set.parts.begin(), set.parts.end()}) +
                    " WHERE time BETWEEN ?1 AND ?2"));
            }
            for (std::int64_t at = first - first % day; at <= last; at += day) {
                auto acc = accumulators(set);
                for (std::size_t g = 0; g < groups.size(); ++g) {
                    Statement& v = *values[g];
                    v.reset();
                    v.bind(1, at);
                    v.bind(2, at + day - 1);
                    accumulate(groups[g], v, acc);
                }
                made += merge_rollups(id, acc);
            }
        }
        return made;
    }

    // Runs `f`; an SQLite failure becomes a StoreError, after the open
    // transaction (if any) is rolled back.
    template <class F>
    auto guarded(F&& f) -> decltype(f()) {
        try {
            return f();
        } catch (const DatabaseError& e) {
            rollback();
            throw store_error(e);
        } catch (...) {
            rollback();
            throw;
        }
    }

    void rollback() noexcept {
        try {
            for (auto& [id, set] : sets_) {
                for (const auto& values : set.values) {
                    if (values) {
                        values->reset();
                    }
                }
                for (PartInfo& part : set.parts) {
                    for (auto* insert : {part.insert.get(), part.insert_one.get()}) {
                        if (insert) {
                            insert->reset();
                        }
                    }
                }
            }
            for (auto& pair : merge_) {
                for (auto& m : pair) {
                    if (m) {
                        m->reset();
                    }
                }
            }
            if (db_.in_transaction()) {
                db_.exec("ROLLBACK");
            }
        } catch (...) {
        }
    }

    // Rows deleted per transaction by drop_before().
    static constexpr std::uint64_t drop_rows_per_piece = 20000;
    // Free pages given back per transaction by give_back_free_pages().
    static constexpr int vacuum_pages_per_piece = 2048;

    // Gives the free pages back to the disk, a piece at a time, where the
    // database was made with incremental vacuum; one made before keeps them
    // for new rows.
    void give_back_free_pages() {
        Statement mode = db_.prepare("PRAGMA auto_vacuum");
        if (!mode.step() || mode.int64(0) != 2) {
            return;
        }
        mode.reset();
        Statement free_pages = db_.prepare("PRAGMA freelist_count");
        for (std::int64_t before = -1;;) {
            free_pages.reset();
            const std::int64_t now = free_pages.step() ? free_pages.int64(0) : 0;
            free_pages.reset();
            if (now == 0 || now == before) {
                break;
            }
            before = now;
            db_.exec(fmt::format("PRAGMA incremental_vacuum({})", vacuum_pages_per_piece));
        }
        // The WAL's pages into the file, which then shrinks; a reader still
        // in the WAL leaves it for the next checkpoint.
        db_.exec("PRAGMA wal_checkpoint(PASSIVE)");
    }

    static std::int64_t row_key(std::int64_t log, std::uint64_t record) {
        return log * row_key_log_factor + static_cast<std::int64_t>(record);
    }

    static StoredLog stored_log(const Statement& s) {
        StoredLog log;
        log.id = s.int64(0);
        log.column_set = s.int64(1);
        log.generation = static_cast<std::uint64_t>(s.int64(2));
        log.next_record = static_cast<std::uint64_t>(s.int64(3));
        log.last_time = static_cast<std::uint32_t>(s.int64(4));
        log.last_in_second = static_cast<std::uint32_t>(s.int64(5));
        return log;
    }

    std::optional<StoredLog> find(const std::vector<unsigned char>& key, std::uint64_t generation) {
        Statement s = db_.prepare("SELECT id, column_set, generation, next_record, last_time, "
                                  "last_in_second FROM logs WHERE identity = ?1 AND generation = ?2");
        s.bind_blob(1, key);
        s.bind(2, static_cast<std::int64_t>(generation));
        if (!s.step()) {
            return std::nullopt;
        }
        StoredLog log = stored_log(s);
        log_sets_[log.id] = log.column_set;
        return log;
    }

    // Makes the schema in a new database; checks the version of one made before.
    void prepare_schema() {
        if (!db_.has_table("collect_schema")) {
            Statement any = db_.prepare(
                "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
            if (any.step()) {
                throw StoreError(StoreError::Kind::fatal,
                                 fmt::format("{}: it holds tables that snaplog collect did not "
                                             "make (table {}); nothing was changed",
                                             name(), any.text(0)));
            }
            db_.exec_script(base_schema_sql(sqlite_dialect()));
            db_.exec_script(rollup_schema_sql(sqlite_dialect(), sqlite_dialect().utc_text, " WITHOUT ROWID"));
            db_.exec(fmt::format("INSERT INTO collect_schema VALUES ({})", collect_schema_version));
            for (const std::string& sql : long_view_sql(sqlite_dialect(), {})) {
                db_.exec(sql);
            }
            return;
        }
        std::int64_t version = schema_version();
        const auto older = [](std::int64_t v) { return v >= 1 && v < collect_schema_version; };
        if (older(version) && !to_read_) {
            db_.exec("BEGIN IMMEDIATE");
            version = schema_version(); // another collector may have done it
            if (version == 1) {
                migrate_from_1();
                version = 2;
            }
            if (version == 2) {
                migrate_from_2();
                version = 3;
            }
            if (version == 3) {
                migrate_from_3();
                version = 4;
            }
            if (version == 4) {
                migrate_from_4();
                version = collect_schema_version;
            }
            db_.exec("COMMIT");
        }
        // A database of an older version reads the same words.
        if (version != collect_schema_version && !(older(version) && to_read_)) {
            throw StoreError(StoreError::Kind::fatal,
                             fmt::format("{}: its collect schema is version {}, this snaplog "
                                         "knows {}; nothing was changed",
                                         name(), version, collect_schema_version));
        }
    }

    std::int64_t schema_version() {
        Statement v = db_.prepare("SELECT version FROM collect_schema");
        return v.step() ? v.int64(0) : -1;
    }

    // tag_values made anew over every set the database has.
    void make_long_view() {
        std::map<std::int64_t, SetInfo> all;
        load_sets_into(all);
        std::vector<StoredSet> sets;
        for (const auto& [id, set] : all) {
            std::vector<RowsPart> parts(set.parts.begin(), set.parts.end());
            sets.push_back({id, set.columns, std::move(parts)});
        }
        for (const std::string& sql : long_view_sql(sqlite_dialect(), sets)) {
            db_.exec(sql);
        }
    }

    // Version 1 to 2: every stored float becomes its value (the views are
    // made anew by the step to 4). Inside a write transaction.
    void migrate_from_1() {
        db_.define_function("snaplog_float_value", [](double v) {
            return float_value(static_cast<float>(v));
        });
        load_sets();
        for (const auto& [id, set] : sets_) {
            std::string sets;
            for (std::size_t i = 0; i < set.is_float.size(); ++i) {
                if (set.is_float[i]) {
                    sets += fmt::format("{0}c{1} = snaplog_float_value(c{1})", sets.empty() ? "" : ", ", i);
                }
            }
            if (!sets.empty()) {
                db_.exec(fmt::format("UPDATE {} SET {}", set.table, sets));
            }
        }
        db_.exec("UPDATE collect_schema SET version = 2");
        sets_.clear();
    }

    // Version 3 to 4: the views made anew (with ts, typed values and one
    // SELECT per column in tag_values). Inside a write transaction.
    void migrate_from_3() {
        load_sets();
        for (const auto& [id, set] : sets_) {
            db_.exec(fmt::format("DROP VIEW IF EXISTS {}", set_view_name(id)));
            db_.exec(set_view_sql(sqlite_dialect(), id, set.columns));
        }
        make_long_view();
        db_.exec("UPDATE collect_schema SET version = 4");
        sets_.clear();
    }

    // Version 4 to 5: the rollup tables and views, filled from the rows.
    // Inside a write transaction.
    void migrate_from_4() {
        db_.exec_script(rollup_schema_sql(sqlite_dialect(), sqlite_dialect().utc_text, " WITHOUT ROWID"));
        remake_rollups({});
        db_.exec("UPDATE collect_schema SET version = 5");
        sets_.clear();
    }

    // Version 2 to 3: the gaps table's end_missing may be NULL (SQLite alters
    // no column: the table, a few rows, is made anew). Inside a write
    // transaction.
    void migrate_from_2() {
        db_.exec_script(
            "CREATE TABLE gaps_3 (log INTEGER NOT NULL REFERENCES logs (id), "
            "first_missing INTEGER NOT NULL, end_missing INTEGER, noticed INTEGER NOT NULL);"
            "INSERT INTO gaps_3 SELECT log, first_missing, end_missing, noticed FROM gaps;"
            "DROP TABLE gaps; ALTER TABLE gaps_3 RENAME TO gaps;"
            "UPDATE collect_schema SET version = 3;");
    }

    // Reads every column set the database has (another collector may have
    // added some).
    void load_sets() { load_sets_into(sets_); }

    void load_sets_into(std::map<std::int64_t, SetInfo>& into) {
        Statement s = db_.prepare("SELECT id, rows_table, columns FROM column_sets ORDER BY id");
        while (s.step()) {
            const std::int64_t id = s.int64(0);
            if (into.count(id) != 0) {
                continue;
            }
            SetInfo info;
            info.id = id;
            try {
                for (RowsPart& part :
                     rows_parts(id, static_cast<std::size_t>(std::max<std::int64_t>(0, s.int64(2))),
                                s.text(1))) {
                    info.parts.emplace_back().RowsPart::operator=(std::move(part));
                }
            } catch (const std::runtime_error& e) {
                throw StoreError(StoreError::Kind::fatal, fmt::format("{}: {}", name(), e.what()));
            }
            info.table = info.parts.front().table;
            Statement c = db_.prepare("SELECT position, address, name, unit, type, bit, scale, "
                                      "\"offset\", decimals FROM set_columns WHERE column_set = ?1 "
                                      "ORDER BY position");
            c.bind(1, id);
            while (c.step()) {
                ColumnView v =
                    stored_column(static_cast<std::size_t>(c.int64(0)), c.text(1), read_tag(c, 2));
                info.is_float.push_back(v.kind == ValueKind::floating);
                (rollup_value_is_plain(v) ? info.plain : info.computed)
                    .push_back(info.columns.size());
                info.is_plain.push_back(rollup_value_is_plain(v) ? 1 : 0);
                info.columns.push_back(std::move(v));
            }
            if (info.columns.size() != info.parts.back().end) {
                throw StoreError(StoreError::Kind::fatal,
                                 fmt::format("{}: column set {} has {} columns, not {}", name(),
                                             id, info.columns.size(), info.parts.back().end));
            }
            into.emplace(id, std::move(info));
        }
    }

    // The column set of `log`, read from the database when it is not known
    // yet (with the sets, which another collector may have added).
    std::int64_t set_id_of_log(std::int64_t log) {
        auto known = log_sets_.find(log);
        if (known == log_sets_.end()) {
            known = log_sets_.emplace(log, reload(log).column_set).first;
        }
        if (sets_.count(known->second) == 0) {
            load_sets();
        }
        return known->second;
    }

    const SetInfo& set_of_log(std::int64_t log) { return sets_.at(set_id_of_log(log)); }

    // The rows of one INSERT of `params` values a row: as many as keep its
    // parameters within 999, the least limit of any SQLite build.
    static std::size_t rows_per_insert(std::size_t params) {
        return std::max<std::size_t>(1, 999 / params);
    }

    // The INSERT of `rows` rows into the set's table (rows_per_insert or 1),
    // prepared once. A row's values are the row key, the log, the record,
    // its time, its number in its second, then the columns. OR ROLLBACK: a
    // row another collector stored ends the whole transaction (as any
    // failure here does), so SQLite keeps no journal of each statement's own
    // (a temporary file written for every INSERT of many rows).
    Statement& insert_for(const PartInfo& part, std::size_t rows) {
        auto& info = const_cast<PartInfo&>(part);
        std::unique_ptr<Statement>& kept = rows == 1 ? info.insert_one : info.insert;
        if (!kept) {
            const std::size_t params = info.end - info.first + 5;
            std::string sql = fmt::format("INSERT OR ROLLBACK INTO {} VALUES ", info.table);
            for (std::size_t j = 0; j < rows; ++j) {
                sql += j ? ", (" : "(";
                for (std::size_t i = 0; i < params; ++i) {
                    sql += fmt::format("{}?{}", i ? ", " : "", j * params + i + 1);
                }
                sql += ')';
            }
            kept = db_.prepare_kept(sql);
        }
        return *kept;
    }

    // Binds one record's row of part `part` at parameters base + 1 and on of
    // `insert`; with `rollups`, adds its plain values to them (a float's
    // value made once for both), and the record itself with the first part.
    static void bind_row(Statement& insert, int base, const SetInfo& set, const RowsPart& part,
                         std::int64_t log, std::uint64_t number, std::uint32_t in_second,
                         std::span<const unsigned char> record, RollupAccumulator* rollups) {
        // Every part's values are bound record by record, after the parts
        // before it: the record is told again for each.
        if (rollups) {
            rollups->record(record_word(record, 0), log, static_cast<std::int64_t>(number));
        }
        insert.bind(base + 1, row_key(log, number));
        insert.bind(base + 2, log);
        insert.bind(base + 3, static_cast<std::int64_t>(number));
        insert.bind(base + 4, std::int64_t{record_word(record, 0)});
        insert.bind(base + 5, std::int64_t{in_second});
        for (std::size_t i = part.first; i < part.end; ++i) {
            const int at = base + static_cast<int>(i - part.first) + 6;
            const std::uint32_t raw = record_word(record, i + 1);
            const ColumnView& c = set.columns[i];
            if (!set.is_float[i]) {
                insert.bind(at, std::int64_t{raw});
                if (rollups && set.is_plain[i]) {
                    rollups->value(i, c.value(raw));
                }
                continue;
            }
            const float f = std::bit_cast<float>(raw);
            if (std::isnan(f)) {
                insert.bind_null(at);
                continue;
            }
            const double v = float_value(f);
            insert.bind(at, v);
            if (rollups && set.is_plain[i]) {
                rollups->value(i, c.unscaled() ? v : v * c.scale + c.offset); // as value()
            }
        }
    }

    // The column set of these address texts and tags: the one stored, or a
    // new one with its rows table and views. Inside a write transaction.
    std::int64_t column_set(const LogIdentity& identity, const std::vector<ColumnView>& columns) {
        const std::string tags = tags_text(columns);
        Statement find = db_.prepare(
            "SELECT id FROM column_sets WHERE address_block = ?1 AND tags = ?2");
        find.bind_blob(1, identity.address_block);
        find.bind(2, std::string_view(tags));
        if (find.step()) {
            return find.int64(0);
        }
        Statement add = db_.prepare("INSERT INTO column_sets (address_block, tags, columns, "
                                    "rows_table, made) VALUES (?1, ?2, ?3, '', ?4)");
        add.bind_blob(1, identity.address_block);
        add.bind(2, std::string_view(tags));
        add.bind(3, static_cast<std::int64_t>(columns.size()));
        add.bind(4, std::int64_t{now_seconds()});
        add.step();
        const std::int64_t id = db_.last_insert_rowid();
        const std::string table = rows_table_text(sqlite_dialect(), id, columns.size());
        Statement named = db_.prepare("UPDATE column_sets SET rows_table = ?2 WHERE id = ?1");
        named.bind(1, id);
        named.bind(2, std::string_view(table));
        named.step();
        Statement column = db_.prepare(
            "INSERT INTO set_columns VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const ColumnView& c = columns[i];
            column.reset();
            column.bind(1, id);
            column.bind(2, static_cast<std::int64_t>(i));
            column.bind(3, std::string_view(fmt::format("c{}", i)));
            column.bind(4, std::string_view(c.address));
            bind_tag(column, 5, stored_tag(c));
            column.step();
        }
        const std::vector<RowsPart> parts = rows_parts(id, columns.size(), table);
        for (const RowsPart& part : parts) {
            db_.exec_script(rows_table_sql(sqlite_dialect(), part, columns));
        }
        for (const std::string& view : set_view_sql(sqlite_dialect(), id, columns, parts)) {
            db_.exec(view);
        }
        make_long_view();
        // The set is read back after the commit (load_sets), so that a rolled
        // back one is never cached.
        return id;
    }

    Database db_;
    bool to_read_ = false;
    std::map<std::int64_t, SetInfo> sets_;
    std::map<std::int64_t, std::int64_t> log_sets_; // log id -> column set id
    std::vector<std::uint32_t> in_seconds_;         // append's, kept for its room
    // The upserts of the minutes and the hours, of merge_rows_per_statement
    // rows and of one.
    std::unique_ptr<Statement> merge_[2][2];
    static constexpr std::size_t merge_rows_per_statement = 999 / 15;
};

} // namespace

std::unique_ptr<Store> open_sqlite_store(const std::filesystem::path& path) {
    try {
        return std::make_unique<SqliteStore>(path, false);
    } catch (const DatabaseError& e) {
        throw store_error(e);
    }
}

std::unique_ptr<Store> open_sqlite_store_to_read(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw StoreError(StoreError::Kind::fatal, path_text(path) + ": no such database");
    }
    try {
        return std::make_unique<SqliteStore>(path, true);
    } catch (const DatabaseError& e) {
        throw StoreError(StoreError::Kind::fatal, e.what());
    }
}

} // namespace snaplog::cli
