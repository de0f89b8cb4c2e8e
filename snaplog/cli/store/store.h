// Where collected records are kept. A Store is one database (an SQLite file
// or a PostgreSQL database, one interface for both): it knows every log it
// was given by its identity, keeps one table of rows per distinct column set,
// and holds each log's position (the number of the next record it does not
// have) in the same transaction as the rows. The database is the only record
// of progress: a collector that dies at any point finds, when it starts again,
// exactly the records that were committed and the position that goes with
// them.
//
// Every call is one transaction, or none. A call that fails with a
// StoreError of kind `retry` left the database as it was (busy, locked, full,
// read-only, or a lost connection); the caller waits and calls again.
#pragma once

#include "shared/log_identity.h"
#include "snaplog/column_view.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace snaplog::cli {

// A failure of the store. `retry`: nothing was changed and the same call may
// succeed later (a lock held by another writer, a full disk, a read-only
// medium, a dropped connection). `fatal`: it will not (a database of an
// unknown or newer schema, a file that is no database, data refused).
class StoreError : public std::runtime_error {
public:
    enum class Kind : std::uint8_t { retry, fatal };
    StoreError(Kind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    bool retryable() const noexcept { return kind_ == Kind::retry; }

private:
    Kind kind_;
};

// One log as the store holds it.
struct StoredLog {
    std::int64_t id = 0;         // the store's number of the log
    std::int64_t column_set = 0; // the store's number of its column set
    std::uint64_t generation = 0; // 0, or 1 and up for a rewrite under the same identity
    std::uint64_t next_record = 0; // records 0 .. next_record - 1 are stored
    std::uint32_t last_time = 0;   // the time of record next_record - 1 (when next_record > 0)
    std::uint32_t last_in_second = 0; // that record's number within its second
};

// Each record's number within its second as a store keeps it (0 for the
// first record of a second, one more for each next record of the same
// second), going on from a log's stored position.
class SecondCounter {
public:
    // After `next_record` records stored, the last at `last_time` and
    // numbered `last_in_second` within it (both unused when none is stored).
    SecondCounter(std::uint64_t next_record, std::uint32_t last_time,
                  std::uint32_t last_in_second) noexcept
        : have_last_(next_record > 0), last_time_(last_time), in_second_(last_in_second) {}

    // The number within its second of the next record, whose time is `time`.
    std::uint32_t next(std::uint32_t time) noexcept {
        in_second_ = have_last_ && time == last_time_ ? in_second_ + 1 : 0;
        have_last_ = true;
        last_time_ = time;
        return in_second_;
    }
    // The last record's time and number within its second, to store with
    // the position.
    std::uint32_t last_time() const noexcept { return last_time_; }
    std::uint32_t last_in_second() const noexcept { return in_second_; }

private:
    bool have_last_;
    std::uint32_t last_time_;
    std::uint32_t in_second_;
};

// Whole records of one log, back to back as the log stores them, to go in
// after the `first` - 1 that the store holds.
struct Batch {
    std::int64_t log = 0;
    std::uint64_t first = 0;              // the number of bytes[0..record_size)
    std::size_t record_size = 0;          // 4 x (columns + 1)
    std::span<const unsigned char> bytes; // a whole number of records
    std::size_t count() const noexcept { return record_size ? bytes.size() / record_size : 0; }
};

enum class Append : std::uint8_t {
    done,  // every record of the batch is stored and the position moved past them
    moved, // the stored position is not batch.first (another collector, or a retry
           // after a commit whose answer was lost): nothing changed; reload it
};

// Records of a log that may never be stored: records [from, to) of `log`
// (the log was moved away or replaced before the collector read them), or,
// with `to` nullopt, an unknown number of records from `from` on (the log was
// made anew in place: what it got after the collector's last look is gone).
// Noticed at `noticed` (seconds since 1970 UTC).
struct Gap {
    std::int64_t log = 0;
    std::uint64_t from = 0;
    std::optional<std::uint64_t> to;
    std::uint32_t noticed = 0;
};

// Where a log registered by add_log starts: records 0 .. next_record - 1 are
// those of another generation it shares its start with (a log restored from a
// backup and written on), and are not stored for it again.
struct LogStart {
    std::uint64_t next_record = 0;
    std::uint32_t last_time = 0;      // the time of record next_record - 1
    std::uint32_t last_in_second = 0; // its number within its second
};

// A time range to read back: records with from <= time <= to (seconds since
// 1970 UTC, inclusive), across every log and column set.
struct TimeRange {
    std::uint32_t from = 0;
    std::uint32_t to = UINT32_MAX;
};

// One stored record as it is read back, in time order (then log, then
// record number). `words` is the record as the log stored it (word 0 the time).
struct StoredRecord {
    std::int64_t log = 0;
    std::int64_t column_set = 0;
    std::uint64_t record = 0;
    std::uint32_t in_second = 0;
    std::span<const std::uint32_t> words;
};

// Where one log stands, as a reader polls it: its column set and the number
// of the next record the store does not have.
struct LogPosition {
    std::int64_t log = 0;
    std::int64_t column_set = 0;
    std::uint64_t next_record = 0;
};

// Rows counted, and the latest time among them (none when there are none).
struct RowCount {
    std::uint64_t rows = 0;
    std::optional<std::uint32_t> last;
};

// One column set as it is read back: its columns with the tags they were
// stored with.
struct StoredColumnSet {
    std::int64_t id = 0;
    std::vector<ColumnView> columns;
};

// The rollups a store keeps with the rows: per column of a column set, the
// values of each minute and each hour (buckets whose start is the rows'
// time rounded down to a multiple of the span), in engineering values as
// the views show them.
enum class RollupSpan : std::uint32_t { minute = 60, hour = 3600 };

// Rollups to read: of one column (`position`) of one set, the buckets whose
// start lies in [from, to]. With `group` (a multiple of the span) the
// buckets whose (start - origin) / group is the same come as one, numbered
// by that quotient; with group 0 each bucket comes alone, numbered by its
// start.
struct RollupQuery {
    RollupSpan span = RollupSpan::minute;
    std::int64_t column_set = 0;
    std::size_t position = 0;
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::uint32_t origin = 0;
    std::uint32_t group = 0;
};

// One bucket (or group of buckets) of one column: the values that are not
// NULL counted, their least, greatest and sum, and the first and the last
// value with their records' times (first and last are NaN for a group).
// min, max and sum are NaN when count is 0.
struct Rollup {
    std::int64_t bucket = 0;
    std::uint64_t count = 0;
    double min = 0;
    double max = 0;
    double sum = 0;
    double first = 0;
    double last = 0;
    std::uint32_t first_time = 0;
    std::uint32_t last_time = 0;
};

// The first and the last time of a set's rows in a range.
struct TimeSpan {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

class Store {
public:
    virtual ~Store() = default;

    // The database's name for messages (a path; a URL without its secret).
    virtual std::string name() const = 0;

    // The log of `identity` and `generation`, or nullopt when the store does
    // not have it. Throws StoreError.
    virtual std::optional<StoredLog> find_log(const LogIdentity& identity,
                                              std::uint64_t generation) = 0;
    // Registers the log of `identity` and `generation` with position 0, and
    // its column set (the address texts and `columns`, the tags as they are
    // now) when the store has none equal to it; `where` (the source's name)
    // is kept for people. Its position is `start` (0 by default). Returns it;
    // when another collector registered it meanwhile, returns that one.
    // Throws StoreError.
    virtual StoredLog add_log(const LogIdentity& identity, std::uint64_t generation,
                              const std::vector<ColumnView>& columns, std::string_view where,
                              const LogStart& start = {}) = 0;
    // The column set of the address texts of `identity` with the tags of
    // `columns`, as add_log registers it, or nullopt when the store has none
    // equal to it. Throws StoreError.
    virtual std::optional<std::int64_t> find_column_set(const LogIdentity& identity,
                                                        const std::vector<ColumnView>& columns) = 0;
    // The log registered last whose first source was `where`, or nullopt.
    // Throws StoreError.
    virtual std::optional<StoredLog> last_log_from(std::string_view where) = 0;
    // The log `log` as stored now (its position). Throws StoreError.
    virtual StoredLog reload(std::int64_t log) = 0;
    // The record `record` of `log` as stored (4 x (columns + 1) bytes), or
    // nullopt when it is not stored. Throws StoreError.
    virtual std::optional<std::vector<unsigned char>> stored_record(std::int64_t log,
                                                                    std::uint64_t record) = 0;

    // Stores every record of `batch` and moves the log's position from
    // batch.first to batch.first + count, in one transaction, when the
    // position is batch.first; otherwise changes nothing and returns moved.
    // A gap of the log that the records fill is cut to what is still missing
    // in the same transaction (shrunk, or gone).
    // Throws StoreError (and then nothing changed either).
    virtual Append append(const Batch& batch) = 0;

    // Records a gap, from the log's position on when that is past gap.from;
    // nothing when it is all stored, or when the same gap is recorded already
    // (a gap given twice, after a kill). Throws StoreError.
    virtual void record_gap(const Gap& gap) = 0;

    // Drops the rows whose time is before `cutoff` (seconds since 1970 UTC).
    // Positions stay, so nothing dropped is collected again. Returns the rows
    // dropped. Throws StoreError.
    virtual std::uint64_t drop_before(std::uint32_t cutoff) = 0;

    // The rollups (rollups.h) are kept by append() in the same transaction
    // as the rows. rebuild_rollups makes those of every hour that `range`
    // touches anew from the rows stored now (the whole hours, their minutes
    // with them); returns the rollup rows made. Throws StoreError.
    virtual std::uint64_t rebuild_rollups(const TimeRange& range) = 0;
    // Drops the rollup rows of buckets `width` seconds wide (60 or 3600)
    // that end at or before `cutoff` (seconds since 1970 UTC); the rows stay.
    // Returns the rollup rows dropped. Throws StoreError.
    virtual std::uint64_t drop_rollups_before(std::uint32_t width, std::uint32_t cutoff) = 0;

    // The column sets that hold rows in `range`, in the order of their ids.
    virtual std::vector<StoredColumnSet> column_sets(const TimeRange& range) = 0;
    // Calls `row` for every stored record in `range`, in time order (then
    // log, then record number), each while it is valid; stops early when
    // `row` returns false. Reads in bounded memory. Throws StoreError.
    virtual void read_range(const TimeRange& range,
                            const std::function<bool(const StoredRecord&)>& row) = 0;

    // Every log's position, in the order of their ids, and with `in_range`
    // the rows whose time lies in `range`, counted in the same snapshot: the
    // cheap look of a reader that follows the store. Throws StoreError.
    virtual std::vector<LogPosition> positions(const TimeRange& range, RowCount* in_range) = 0;
    // Calls `row` for the stored records of `log` numbered `first` and up, in
    // record order, at most `limit` of them; stops early when `row` returns
    // false. Throws StoreError.
    virtual void read_log(std::int64_t log, std::uint64_t first, std::size_t limit,
                          const std::function<bool(const StoredRecord&)>& row) = 0;
    // The stored records of `log` numbered from `first` to before `end` whose
    // time lies in `range`, counted by the rows' key (for a reader that skips
    // them), and the latest time among them. Throws StoreError.
    virtual RowCount count_log(std::int64_t log, std::uint64_t first, std::uint64_t end,
                               const TimeRange& range) = 0;

    // Reading the rollups. A store of an older schema has none: the callers
    // ask has_rollups() first (the others throw a fatal StoreError then).
    virtual bool has_rollups() { return false; }
    // The first and last time of the rows of `column_set` in `range`, or
    // nullopt when it has none there. Throws StoreError.
    virtual std::optional<TimeSpan> row_span(std::int64_t column_set, const TimeRange& range);
    // The start of the first bucket of `span` kept for column `position` of
    // `column_set` (older ones may have been dropped), or nullopt when none
    // is. Throws StoreError.
    virtual std::optional<std::uint32_t> first_rollup(RollupSpan span, std::int64_t column_set,
                                                      std::size_t position);
    // Calls `each` for the rollups `query` chooses, in the order of their
    // numbers, in one snapshot. Throws StoreError.
    virtual void read_rollups(const RollupQuery& query,
                              const std::function<void(const Rollup&)>& each);
};

// What a store is opened for.
enum class StoreAccess : std::uint8_t {
    // To read (csv, json, plot, serve): an existing collect database, read
    // only, never made or changed (an SQLite reader never holds up the
    // collector).
    read,
    // To collect into: made with its schema when it is new, an older schema
    // migrated, one it does not know refused.
    write,
};

// Opens the store `target` names (a postgresql:// URL or a libpq connection
// string: PostgreSQL; else a file, its name in UTF-8: SQLite) for `access`.
// Throws StoreError; to read, fatal also when it is missing or no collect
// database.
std::unique_ptr<Store> open_store(const std::string& target, StoreAccess access);

} // namespace snaplog::cli
