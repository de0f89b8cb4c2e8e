// The collector's store in PostgreSQL over libpq.
#include "store/pg_store.h"

#include "net/hex_text.h"
#include "snaplog/little_endian.h"
#include "store/column_tags.h"
#include "store/pg_connection.h"
#include "store/pg_copy.h"
#include "store/pg_schema.h"
#include "store/pg_target.h"
#include "store/rollup_reading.h"
#include "store/rollups.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>
#include <set>

namespace snaplog::cli {

namespace {

// Append stores a float NaN as NULL, so append_words can't recover its original bits: a NaN read
// back has this one pattern, whatever sign or payload the record had.
constexpr std::uint32_t float_nan = 0x7fc00000u;

// A batch's COPY stream is sent in pieces of about this size.
constexpr std::size_t copy_piece_bytes = 256 * 1024;

// PostgreSQL's hex text form of a bytea: the two bytes 0x01 0x20 give \x0120, and no bytes give a
// bare \x, which is the empty bytea. The backslash is doubled for C++ only, so the server sees
// one.
std::string hex_bytes(std::span<const unsigned char> bytes) {
    std::string out = "\\x";
    append_hex(out, bytes.data(), bytes.size());
    return out;
}

// Query parameters are passed as text, so integers are written in decimal here. Unsigned record
// numbers are cast to int64 by the callers because the columns are signed bigint.
std::string number(std::int64_t v) {
    return std::to_string(v);
}

// fmt's plain {} writes the shortest digits that read back as the same double: 0.1 stays 0.1 and
// 1e-07 keeps its value. std::to_string would give six decimals and turn the second into 0.000000.
std::string exact(double v) {
    return fmt::format("{}", v);
}

// One transaction: BEGIN now, ROLLBACK unless commit() was called.
class Transaction {
public:
    // The connection holds one transaction at a time, so no second Transaction may be made while
    // one is open. If BEGIN itself throws, the object is not constructed and no ROLLBACK is sent.
    explicit Transaction(PgConnection& c) : c_(c) { c_.exec("BEGIN"); }
    // Runs on early returns and while an exception passes through, so it must not throw itself:
    // the StoreError of a connection lost during ROLLBACK is swallowed. A connection that is
    // already down is left alone, as the server ends its transaction by itself.
    ~Transaction() {
        if (!done_ && c_.connected()) {
            try {
                (void)c_.try_exec("ROLLBACK");
            } catch (const StoreError&) {
                // the connection is gone, and the transaction with it
            }
        }
    }
    // A copy would send a second ROLLBACK for the same transaction, possibly ending a later one,
    // so copying is ruled out.
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // The flag is set before COMMIT is sent: when COMMIT throws, the destructor must not follow it
    // with a ROLLBACK. The caller then gets the StoreError and has to treat the outcome as
    // unknown, by reading the position again.
    void commit() {
        done_ = true;
        c_.exec("COMMIT");
    }
    // For paths that end a transaction on purpose and go on. Unlike the destructor, it lets the
    // StoreError of a lost connection reach the caller.
    void rollback() {
        done_ = true;
        if (c_.connected()) {
            (void)c_.try_exec("ROLLBACK");
        }
    }

private:
    PgConnection& c_;
    bool done_ = false;
};

// Stores records of logs over one PostgreSQL connection. A log belongs to a column set, and a set
// has one or more rows tables; append() moves a batch from its binary records into those tables,
// the log's position and the rollups in one transaction, and the readers turn rows back into
// record words. prepare() has to come first, as the other methods take the schema for granted. The
// maps at the end cache what was looked up, without locks, and the COPY buffer is shared by
// append() and merge_rollups(), so an object serves one thread at a time.
class PostgresStore final : public Store {
public:
    PostgresStore(std::vector<std::pair<std::string, std::string>> parameters, std::string name)
        : db_(std::move(parameters), std::move(name)) {}

    // Makes the schema when there is none (unless `to_read`: then refuses);
    // refuses another version. Returns whether it made it.
    bool prepare(bool to_read = false) {
        // to_regclass gives NULL for a name that does not exist instead of failing, so a fresh
        // database is recognised without an error that would have to be told apart from others.
        PgResult r = db_.exec("SELECT to_regclass('collect_schema') IS NOT NULL");
        if (r.text(0, 0) != "t" && to_read) {
            throw StoreError(StoreError::Kind::fatal,
                             fmt::format("{}: holds no collect database", name()));
        }
        if (r.text(0, 0) != "t") {
            // PostgreSQL's DDL is transactional: the tables and the version row appear together or
            // not at all, so a failure halfway does not leave a schema without a version.
            Transaction t(db_);
            db_.exec(postgresql_base_schema_sql());
            db_.exec(fmt::format("INSERT INTO collect_schema (version) VALUES ({})",
                                 collect_schema_version));
            t.commit();
            return true;
        }
        // Gives -1 when collect_schema does not hold exactly one row. That is outside the range of
        // `older`, so no step below runs and the version check ends in the fatal error.
        std::int64_t version = schema_version();
        const auto older = [](std::int64_t v) { return v >= 1 && v < collect_schema_version; };
        if (older(version) && !to_read &&
            db_.exec("SELECT has_table_privilege('public.collect_schema', 'UPDATE')").text(0, 0) !=
                "t") {
            // A collector of an admin's database may not bring it up, and no
            // retry mends that.
            throw StoreError(StoreError::Kind::fatal,
                             fmt::format("{}: the database is of collect schema version {}, this "
                                         "snaplog writes version {}, and this role may not bring "
                                         "it up to date; an admin must run snaplog collect "
                                         "--init-db --db postgresql://ADMIN@HOST/DB",
                                         name(), version, collect_schema_version));
        }
        if (older(version) && !to_read) {
            Transaction t(db_);
            // EXCLUSIVE conflicts with itself and with writers but lets plain SELECTs through. Of
            // two collectors starting together the second waits here until the first has
            // committed, which is why the version must be read again after the lock and not before
            // it.
            db_.exec("LOCK TABLE collect_schema IN EXCLUSIVE MODE");
            version = schema_version(); // another collector may have done it
            // The steps run in a chain, each leaving the database at the version that the next one
            // expects: version 1 goes through four steps, version 3 through the last two. They
            // share the transaction, so a step that fails takes the earlier ones back with it. A
            // new step has to be added at the end and set the version here as well as in the
            // table.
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
            t.commit();
        }
        // A database of an older version reads the same words.
        if (version != collect_schema_version && !(older(version) && to_read)) {
            throw StoreError(StoreError::Kind::fatal,
                             fmt::format("{}: its collect schema is version {}, this snaplog knows "
                                         "{}; nothing was changed",
                                         name(), version, collect_schema_version));
        }
        // to_regprocedure looks a function up by name and argument types and gives NULL when there
        // is none, so these two signatures have to change together with the functions'
        // definitions. When a role that only reads gets here, the test is skipped, since adding
        // functions would be a write.
        if (!to_read &&
            db_.exec("SELECT to_regprocedure('public.collect_drop_before(bigint)') IS NULL OR "
                     "to_regprocedure('public.collect_make_views(bigint, text[])') IS NULL")
                    .text(0, 0) == "t") {
            // Made before the admin's functions: they are added by the
            // tables' owner only (functions of another role would run with
            // that role's rights and make tables it owns).
            Transaction t(db_);
            std::optional<PgFailure> f;
            // pg_has_role with USAGE is also true for a member that inherits the owning role's
            // rights, so an admin group may own the tables. The answer is kept as a PgFailure of
            // the same form that try_exec gives, so that both cases end in one message below.
            if (db_.exec("SELECT pg_has_role(current_user, relowner, 'USAGE') FROM pg_class "
                         "WHERE oid = 'public.logs'::regclass")
                    .text(0, 0) != "t") {
                f = PgFailure{"42501", "the tables are another role's"};
            } else {
                f = db_.try_exec(postgresql_definer_sql());
            }
            // Throwing leaves the block without commit(), so the destructor of `t` takes back
            // functions made before the failing one.
            if (f) {
                throw StoreError(StoreError::Kind::fatal,
                                 fmt::format("{}: made by an earlier snaplog, and this role may "
                                             "not bring it up to date ({}); its admin does, with "
                                             "snaplog collect --init-db",
                                             name(), f->message));
            }
            t.commit();
        }
        // False also covers a schema that was just brought up to date: init_postgresql_database
        // uses the result only to choose between "made" and "is there".
        return false;
    }

    PgConnection& connection() { return db_; }

    // Exactly one row is expected. With none or several it returns -1, which prepare() refuses as
    // an unknown version instead of picking one of the rows.
    std::int64_t schema_version() {
        PgResult v = db_.exec("SELECT version FROM collect_schema");
        return v.rows() == 1 ? v.int64(0, 0) : -1;
    }

    // Version 1 to 2: every stored float becomes its value (a float4's text
    // is its shortest with extra_float_digits 1); the views are made anew by
    // the step to 4. Inside a transaction.
    void migrate_from_1() {
        // SET LOCAL lasts until the end of this transaction, so the session's own setting is back
        // afterwards.
        db_.exec("SET LOCAL extra_float_digits = 1");
        PgResult all = db_.exec("SELECT id FROM column_sets ORDER BY id");
        for (int k = 0; k < all.rows(); ++k) {
            const std::int64_t set = all.int64(k, 0);
            const std::vector<ColumnView> columns = load_columns(set);
            std::string sets;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                if (columns[i].kind == ValueKind::floating) {
                    // Going through float4's text changes the digits, not the float: 0.1f was
                    // stored as the double 0.10000000149011612, its float4 text is 0.1, and the
                    // column ends up holding the double 0.1. One UPDATE with a list of assignments
                    // rewrites each row once instead of once per column.
                    sets += fmt::format("{0}c{1} = c{1}::float4::text::float8",
                                        sets.empty() ? "" : ", ", i);
                }
            }
            // A set without float columns would give an UPDATE with an empty SET list, which is a
            // syntax error.
            if (!sets.empty()) {
                db_.exec(fmt::format("UPDATE {} SET {}", rows_table_name(set), sets));
            }
        }
        db_.exec("UPDATE collect_schema SET version = 2");
    }

    // Version 3 to 4: the views made anew (with ts, typed values and one
    // SELECT per column in tag_values), each keeping what was granted on it.
    // Only the views' owner may replace them. Inside a transaction.
    void migrate_from_3() {
        // try_exec reports a refused statement instead of throwing, so a missing right can be
        // turned into a fatal error that says who has to run what. Statements sent through
        // db_.exec do not get that advice.
        const auto ddl = [&](const std::string& sql) {
            if (const auto f = db_.try_exec(sql)) {
                throw StoreError(StoreError::Kind::fatal,
                                 fmt::format("{}: its collect schema is version 3, and bringing "
                                             "it to {} failed ({}); run snaplog collect --init-db "
                                             "as the owner of its tables",
                                             name(), collect_schema_version, f->message));
            }
        };
        // A dropped view loses its grants. They are read before the DROP and given again one by
        // one after the new view is there. The grantee comes from view_grants already quoted, so
        // it goes into the statement as it is.
        const auto regrant = [&](const std::string& view,
                                 const std::vector<std::pair<std::string, std::string>>& grants) {
            for (const auto& [privilege, grantee] : grants) {
                ddl(fmt::format("GRANT {} ON {} TO {}", privilege, view, grantee));
            }
        };
        // Has to come before the DROP on the next line: afterwards to_regclass would give NULL for
        // the view and the list would be empty.
        const auto long_grants = view_grants("tag_values");
        ddl("DROP VIEW IF EXISTS tag_values");
        PgResult all = db_.exec("SELECT id FROM column_sets ORDER BY id");
        for (int k = 0; k < all.rows(); ++k) {
            const std::int64_t set = all.int64(k, 0);
            const auto grants = view_grants(set_view_name(set));
            ddl(fmt::format("DROP VIEW IF EXISTS {}", set_view_name(set)));
            // The order for each set is read the grants, drop, create, grant. The view is created
            // under the current role, which therefore becomes its owner.
            ddl(postgresql_view_sql(set_view_sql(postgresql_dialect(), set, load_columns(set))));
            regrant(set_view_name(set), grants);
        }
        // Comes after the loop so that tag_values is built when the sets' own views are there in
        // their new form, and its saved grants follow it.
        make_long_view();
        regrant("tag_values", long_grants);
        ddl("UPDATE collect_schema SET version = 4");
    }

    // Version 4 to 5: the rollup tables and views (the admin's, as the rows
    // tables are), filled from the rows; the roles that collect may keep
    // them. Only the tables' owner may make them. Inside a transaction.
    void migrate_from_4() {
        // As in the step from version 3, a refused statement becomes a fatal error with the advice
        // to run --init-db as the owner, since a retry by the same role would be refused again.
        const auto ddl = [&](const std::string& sql) {
            if (const auto f = db_.try_exec(sql)) {
                throw StoreError(StoreError::Kind::fatal,
                                 fmt::format("{}: its collect schema is version 4, and bringing "
                                             "it to {} failed ({}); run snaplog collect --init-db "
                                             "as the owner of its tables",
                                             name(), collect_schema_version, f->message));
            }
        };
        // Tables first, then the functions, in one string: a failure in either raises the one
        // error above and undoes both.
        ddl(postgresql_rollup_schema_sql() + postgresql_definer_sql());
        // Collecting roles are not listed anywhere, so they are recognised by their INSERT right
        // on logs. The inner join on pg_roles leaves out a grant to PUBLIC, whose grantee is 0 and
        // matches no role, and the owner is skipped because it has its rights without a grant.
        PgResult collectors = db_.exec(
            "SELECT DISTINCT quote_ident(g.rolname) FROM pg_class c CROSS JOIN LATERAL "
            "aclexplode(c.relacl) a JOIN pg_roles g ON g.oid = a.grantee "
            "WHERE c.oid = 'public.logs'::regclass AND a.privilege_type = 'INSERT' "
            "AND a.grantee <> c.relowner");
        for (int k = 0; k < collectors.rows(); ++k) {
            ddl(postgresql_rollup_grants_sql(std::string(collectors.text(k, 0))));
        }
        // append() merges just the records of its own batch, so rows stored before the rollup
        // tables existed have to be rolled up once here.
        remake_rollups({});
        ddl("UPDATE collect_schema SET version = 5");
    }

    // Version 2 to 3: a gap's end_missing may be NULL. Only the tables' owner
    // may alter it (collect --init-db). Inside a transaction.
    void migrate_from_2() {
        // Both statements go in one call within the caller's transaction, so the version is not
        // raised unless the column was changed. The NULL allowed here is what record_gap writes
        // for a gap whose end is not known.
        if (const auto f = db_.try_exec("ALTER TABLE gaps ALTER COLUMN end_missing DROP NOT NULL; "
                                        "UPDATE collect_schema SET version = 3")) {
            throw StoreError(StoreError::Kind::fatal,
                             fmt::format("{}: its collect schema is version 2, and bringing it to "
                                         "{} failed ({}); run snaplog collect --init-db as the "
                                         "owner of its tables",
                                         name(), collect_schema_version, f->message));
        }
    }

    std::string name() const override { return db_.name(); }

    // Looks a log up by its identity and generation; a log that is not registered gives nullopt
    // and is no error. The sha256 comparison narrows the search to a short digest, and the
    // comparison of the whole identity decides. remember() also caches the log's column set, so
    // that later calls need just the log's id.
    std::optional<StoredLog> find_log(const LogIdentity& identity,
                                      std::uint64_t generation) override {
        PgResult r = db_.exec(
            "SELECT id, column_set, generation, next_record, last_time, last_in_second FROM logs "
            "WHERE sha256(identity) = sha256($1::bytea) AND identity = $1::bytea AND "
            "generation = $2",
            {hex_bytes(identity.key()), number(static_cast<std::int64_t>(generation))});
        if (r.rows() == 0) {
            return std::nullopt;
        }
        return remember(r);
    }

    // Two sets are the same when both the address block and the text of the tags match in full;
    // the digests just narrow the search. column_set() runs the same query before it registers a
    // set, so the two conditions have to stay alike.
    std::optional<std::int64_t> find_column_set(const LogIdentity& identity,
                                                const std::vector<ColumnView>& columns) override {
        PgResult found = db_.exec(
            "SELECT id FROM column_sets WHERE sha256(address_block) = sha256($1::bytea) AND "
            "md5(tags) = md5($2) AND address_block = $1::bytea AND tags = $2",
            {hex_bytes(identity.address_block), tags_text(columns)});
        if (found.rows() == 0) {
            return std::nullopt;
        }
        return found.int64(0, 0);
    }

    // Registers a log, and its column set when needed, or returns the one that is there. Two
    // collectors may do this at once: the unique keys let one win, and the other gets a unique
    // violation, rolls back and tries once more, when find_log or column_set finds the winner's
    // row. A second violation is reported, so the loop ends after two rounds at the latest.
    StoredLog add_log(const LogIdentity& identity, std::uint64_t generation,
                      const std::vector<ColumnView>& columns, std::string_view where,
                      const LogStart& start) override {
        for (int attempt = 0;; ++attempt) {
            if (auto found = find_log(identity, generation)) {
                return *found;
            }
            Transaction t(db_);
            std::int64_t set = 0;
            try {
                set = column_set(identity, columns);
            } catch (const StoreError&) {
                // 23505 is PostgreSQL's code for a unique violation. `continue` leaves the scope
                // of `t`, which rolls the failed transaction back; without that the next statement
                // would be refused, as an aborted transaction accepts nothing but its end.
                if (db_.last_sqlstate() == "23505" && attempt == 0) {
                    continue; // another collector registered the same set meanwhile
                }
                throw;
            }
            PgResult r;
            const auto failure = insert_log(identity, generation, set, where, start, r);
            if (failure && failure->unique_violation() && attempt == 0) {
                continue; // another collector registered it, or its set, meanwhile
            }
            // A lasting failure would come back on each attempt and is fatal; others are marked
            // retry, so the caller may try again.
            if (failure) {
                throw StoreError(failure->lasting() ? StoreError::Kind::fatal
                                                    : StoreError::Kind::retry,
                                 fmt::format("registering a log failed: {}",
                                             db_.failure_text(*failure)));
            }
            // remember() comes after the commit, so log_sets_ does not learn an id that a failed
            // commit would take back.
            t.commit();
            return remember(r);
        }
    }

    // Several logs can have come from the same source. The highest id is the one registered last,
    // and LIMIT 1 returns just that.
    std::optional<StoredLog> last_log_from(std::string_view where) override {
        PgResult r = db_.exec("SELECT id, column_set, generation, next_record, last_time, "
                              "last_in_second FROM logs WHERE first_source = $1 "
                              "ORDER BY id DESC LIMIT 1",
                              {std::string(where)});
        if (r.rows() == 0) {
            return std::nullopt;
        }
        return remember(r);
    }

    // Reads the position anew, for instance after append() answered `moved`. It also fills
    // log_sets_, on which set_of() relies. An unknown id is fatal, as the caller got it from this
    // database.
    StoredLog reload(std::int64_t log) override {
        PgResult r = db_.exec("SELECT id, column_set, generation, next_record, last_time, "
                              "last_in_second FROM logs WHERE id = $1",
                              {number(log)});
        if (r.rows() == 0) {
            throw StoreError(StoreError::Kind::fatal,
                             fmt::format("{}: log {} is not in the database", name(), log));
        }
        return remember(r);
    }

    // Rebuilds one record as its bytes: the time word, then the columns in order, each as 32 bits
    // little-endian. A set in several parts is read with one SELECT per rows table, and a row
    // missing in one of them makes the result nullopt. A NaN comes back with the bits of
    // float_nan, so a comparison with the original record has to allow for that.
    std::optional<std::vector<unsigned char>> stored_record(std::int64_t log,
                                                            std::uint64_t record) override {
        // Comes before the transaction because it may query the database, and PostgreSQL accepts
        // SET TRANSACTION ISOLATION LEVEL only ahead of the transaction's first query.
        const SetInfo& set = set_of(log);
        std::optional<Transaction> t;
        if (set.parts.size() > 1) {
            t.emplace(db_); // one snapshot for every part
            db_.exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY");
        }
        std::vector<std::uint32_t> words;
        for (std::size_t k = 0; k < set.parts.size(); ++k) {
            PgResult r = db_.exec(select_sql(set, k, "time", "") +
                                      " WHERE log = $1 AND record = $2",
                                  {number(log), number(static_cast<std::int64_t>(record))});
            if (r.rows() == 0) {
                return std::nullopt;
            }
            // Time is in each part's table, but the record has it once, so it is taken from the
            // first part. The later parts pass the same key column, which keeps their values at
            // column 1 for append_words.
            if (k == 0) {
                words.push_back(static_cast<std::uint32_t>(r.int64(0, 0)));
            }
            append_words(r, 0, 1, set, k, words);
        }
        std::vector<unsigned char> out;
        for (const std::uint32_t w : words) {
            append_le32(out, w);
        }
        return out;
    }

    // Stores a batch whole or not at all. The order matters: partitions first, then the lock on
    // the log's row, the rows by COPY, the position with the gaps, and the rollups last, as they
    // read back rows that were just stored. `moved` means that the log's position is not
    // batch.first, or that rows of the batch are there already; nothing is stored then, and the
    // caller has to reload() the position. Other failures are thrown and roll back through the
    // Transaction's destructor.
    Append append(const Batch& batch) override {
        const std::size_t n = batch.count();
        const SetInfo& set = set_of(batch.log);
        // make_partitions takes the last month of the batch and copy_failure computes its last
        // record as first + count - 1; both need at least one record.
        if (n == 0) {
            return Append::done;
        }
        // Has to stay outside the transaction: made_ remembers partitions as existing, and a
        // rollback of the batch would remove them again while made_ still named them.
        make_partitions(set.id, batch);
        Transaction t(db_);
        // FOR UPDATE holds the log's row until the end of the transaction. A second collector
        // storing the same log waits here, then sees the advanced position and gets `moved`
        // instead of writing the records twice.
        PgResult pos = db_.exec("SELECT next_record, last_time, last_in_second FROM logs "
                                "WHERE id = $1 FOR UPDATE",
                                {number(batch.log)});
        if (pos.rows() == 0 || pos.int64(0, 0) != static_cast<std::int64_t>(batch.first)) {
            t.rollback();
            return Append::moved;
        }
        // Counting goes on from the last stored record's second, so a second that is split between
        // two batches gets running numbers and not a fresh start.
        SecondCounter seconds(batch.first, static_cast<std::uint32_t>(pos.int64(0, 1)),
                              static_cast<std::uint32_t>(pos.int64(0, 2)));
        // Each record's number within its second, once for every part.
        in_seconds_.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            in_seconds_[k] = seconds.next(
                record_word(batch.bytes.subspan(k * batch.record_size, batch.record_size), 0));
        }
        // Each rows table of a wide set gets the same records with the same five leading columns,
        // which the readers use to match the parts again. The COPYs run one after the other, since
        // a connection carries one at a time.
        for (const RowsPart& part : set.parts) {
            if (const auto f = db_.begin_copy(copy_sql(part))) {
                throw copy_failure(*f, batch);
            }
            // The stream goes out a piece at a time as it is written: the
            // server reads and indexes one piece while the next is written.
            PgCopyWriter& w = copy_;
            w.clear();
            w.header();
            const auto columns = static_cast<std::uint16_t>(part.end - part.first);
            for (std::size_t k = 0; k < n; ++k) {
                const auto record = batch.bytes.subspan(k * batch.record_size, batch.record_size);
                const std::uint32_t time = record_word(record, 0);
                // A binary COPY row starts with its number of fields, which must match the column
                // list of copy_sql: five leading columns and those of the part. A part of columns
                // 0 to 2 has first 0 and end 3, so 8 fields.
                w.row(static_cast<std::uint16_t>(5 + columns));
                w.int8(batch.log);
                w.int8(static_cast<std::int64_t>(batch.first + k));
                w.int8(time);
                w.int8(in_seconds_[k]);
                w.timestamp(time);
                for (std::size_t i = part.first; i < part.end; ++i) {
                    // Word 0 of a record is its time, so column i is word i + 1.
                    const std::uint32_t word = record_word(record, i + 1);
                    // Integers are stored as the unsigned 32-bit word in a bigint, so 0xffffffff
                    // is 4294967295 and not -1. append_words narrows it back to the same word.
                    if (!set.floating[i]) {
                        w.int8(word);
                        continue;
                    }
                    const float f = std::bit_cast<float>(word);
                    if (std::isnan(f)) {
                        w.null();
                    } else {
                        w.float8(float_value(f));
                    }
                }
                // Keeps the buffer near copy_piece_bytes however large the batch is. The test
                // comes after a whole row, so a piece may go over by one row.
                if (w.size() >= copy_piece_bytes) {
                    db_.copy_data(w.data());
                    w.clear();
                }
            }
            w.trailer();
            db_.copy_data(w.data());
            // The server's refusal of a row shows up here, at the end of the stream, and not at
            // copy_data. A unique violation means that these records exist, so it is answered like
            // a changed position.
            if (const auto f = db_.end_copy()) {
                if (f->unique_violation()) {
                    t.rollback();
                    return Append::moved; // rows of this batch are there: the position says where
                }
                throw copy_failure(*f, batch);
            }
        }
        // A gap these records fill keeps only what is still missing: in the
        // same statement as the position (no round trip of its own).
        PgResult moved = db_.exec(
            "WITH filled AS (DELETE FROM gaps WHERE log = $1 AND end_missing <= $2), "
            "shrunk AS (UPDATE gaps SET first_missing = $2 WHERE log = $1 AND first_missing < $2 "
            "AND (end_missing IS NULL OR end_missing > $2)) "
            "UPDATE logs SET next_record = $2, last_time = $3, last_in_second = $4 "
            "WHERE id = $1 AND next_record = $5",
            {number(batch.log), number(static_cast<std::int64_t>(batch.first + n)),
             number(seconds.last_time()), number(seconds.last_in_second()),
             number(static_cast<std::int64_t>(batch.first))});
        // With batch.first 10 and 10 records the new position is 20: a gap from 5 to 15 is
        // deleted, one from 12 to 30 or with no known end now starts at 20, and one from 25 to 30
        // stays. The two conditions exclude each other, so no gap is both deleted and updated. A
        // count other than 1 means that the position was no longer 10, and the rollback brings the
        // rows and the gaps back.
        if (moved.affected() != 1) {
            t.rollback();
            return Append::moved;
        }
        // The rollups of these records, in the same transaction.
        if (!rollups_kept()) {
            t.commit();
            return Append::done;
        }
        // The plain values from the records; the others as the view computes
        // them, read back.
        auto acc = accumulators(set);
        // Starting from the two extremes makes the first record set both. The times are compared
        // and not taken from the ends of the batch, so the range below also holds when a record's
        // clock went back.
        std::uint32_t first_time = UINT32_MAX;
        std::uint32_t last_time = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const auto record = batch.bytes.subspan(k * batch.record_size, batch.record_size);
            const std::uint32_t time = record_word(record, 0);
            first_time = std::min(first_time, time);
            last_time = std::max(last_time, time);
            {
                RollupAccumulator& a = acc;
                a.record(time, batch.log, static_cast<std::int64_t>(batch.first + k));
                for (const std::size_t i : set.plain) {
                    a.value(i, set.columns[i].value(record_word(record, i + 1)));
                }
            }
        }
        // This transaction sees its own rows before the commit, so the values can be read back
        // here. The log and record bounds pick the batch: first 100 with 50 records is 100 up to,
        // but without, 150. The bounds on ts add nothing to the result but let the server pass
        // over partitions of other months.
        if (!set.computed.empty()) {
            const auto& groups = value_groups(set, false);
            for (std::size_t g = 0; g < groups.size(); ++g) {
                PgResult values = db_.exec(
                    values_sql(set, false, g) +
                        " WHERE log = $1 AND record >= $2 AND record < $3 AND "
                        "ts BETWEEN to_timestamp($4) AND to_timestamp($5)",
                    {number(batch.log), number(static_cast<std::int64_t>(batch.first)),
                     number(static_cast<std::int64_t>(batch.first + n)), number(first_time),
                     number(last_time)});
                accumulate(groups[g], values, acc);
            }
        }
        // Comes last before the commit, so the locks on rollup rows, which other logs of the same
        // set may also need, are held for a short time.
        merge_rollups(set.id, acc);
        t.commit();
        return Append::done;
    }

    // Rows and rollups change places in one transaction: readers see the old rollups until the
    // commit, and an exception leaves those in place.
    std::uint64_t rebuild_rollups(const TimeRange& range) override {
        Transaction t(db_);
        const std::uint64_t made = remake_rollups(range);
        t.commit();
        return made;
    }

    // The deletion is done by a function in the database and not by a DELETE of this role. Its
    // result is the count returned here. `width` and `cutoff` are unsigned integers, so formatting
    // them into the text needs no quoting.
    std::uint64_t drop_rollups_before(std::uint32_t width, std::uint32_t cutoff) override {
        PgResult r;
        if (const auto f = db_.try_exec(
                fmt::format("SELECT public.collect_drop_rollups_before({}, {})", width, cutoff),
                &r)) {
            throw StoreError(f->lasting() ? StoreError::Kind::fatal
                                                                       : StoreError::Kind::retry,
                             fmt::format("{}: dropping old rollups failed: {}", name(),
                                         f->message));
        }
        return static_cast<std::uint64_t>(r.int64(0, 0));
    }

    void record_gap(const Gap& gap) override {
        // From the position on; not at all when it is stored, or there.
        std::optional<std::string> to;
        // A gap without an end leaves `to` empty, which is sent as NULL and stands for an end that
        // is not known yet.
        if (gap.to) {
            to = number(static_cast<std::int64_t>(*gap.to));
        }
        // With the log at position 120, a gap from 100 to 150 is stored as 120 to 150, and one
        // from 100 to 110 not at all, as it is already filled. Nothing is inserted either when a
        // gap with the same end starts at or before that point, so noticing a gap twice leaves one
        // row. IS NOT DISTINCT FROM treats two unknown ends as equal, which = would not.
        db_.exec("INSERT INTO gaps (log, first_missing, end_missing, noticed) "
                 "SELECT id, greatest(next_record, $2::bigint), $4::bigint, $3 FROM logs "
                 "WHERE id = $1 AND ($4::bigint IS NULL OR $4::bigint > "
                 "greatest(next_record, $2::bigint)) AND NOT EXISTS (SELECT 1 FROM gaps g WHERE "
                 "g.log = $1 AND g.end_missing IS NOT DISTINCT FROM $4::bigint AND "
                 "g.first_missing <= greatest(logs.next_record, $2::bigint))",
                 {number(gap.log), number(static_cast<std::int64_t>(gap.from)),
                  number(gap.noticed), to});
    }

    std::uint64_t drop_before(std::uint32_t cutoff) override {
        // As the schema's owner (the admin's function): whole partitions
        // older than the cutoff, and the older rows of the one it falls in.
        PgResult r;
        if (const auto f = db_.try_exec(
                fmt::format("SELECT public.collect_drop_before({})", cutoff), &r)) {
            throw StoreError(f->lasting() ? StoreError::Kind::fatal
                                                                       : StoreError::Kind::retry,
                             fmt::format("{}: dropping old rows failed: {}", name(), f->message));
        }
        made_.clear(); // partitions may be gone
        return static_cast<std::uint64_t>(r.int64(0, 0));
    }

    // Asks each set's rows table for a single row in the range; LIMIT 1 stops the search at the
    // first hit. The columns are loaded just for sets that have one.
    std::vector<StoredColumnSet> column_sets(const TimeRange& range) override {
        std::vector<StoredColumnSet> out;
        PgResult sets = db_.exec("SELECT id FROM column_sets ORDER BY id");
        for (int k = 0; k < sets.rows(); ++k) {
            const std::int64_t id = sets.int64(k, 0);
            PgResult any = db_.exec(
                fmt::format("SELECT 1 FROM {} WHERE time BETWEEN {} AND {} LIMIT 1",
                            rows_table_name(id), range.from, range.to));
            if (any.rows() > 0) {
                out.push_back({id, load_columns(id)});
            }
        }
        return out;
    }

    // Merges the sets' rows into one stream ordered by time, log and record. Each rows table has a
    // cursor in that same order, and each turn hands out the smallest row at the heads of the
    // cursors. At most 1000 rows per table are held at once, so a long range does not fill the
    // memory. `row` returning false ends the reading early.
    void read_range(const TimeRange& range,
                    const std::function<bool(const StoredRecord&)>& row) override {
        // Done before BEGIN, as it queries the database and the isolation level has to be set
        // ahead of the transaction's first query.
        const std::vector<StoredColumnSet> sets = column_sets(range);
        bool in_parts = false;
        for (const StoredColumnSet& s : sets) {
            in_parts = in_parts || set_info(s.id).parts.size() > 1;
        }
        Transaction t(db_);
        struct Cursor {
            const SetInfo* set = nullptr;
            std::string name;
            PgResult rows;
            int at = 0;
            bool done = false;
            // Of a set in parts, the other parts' rows, fetched alike.
            std::vector<PgResult> more;
        };
        std::vector<Cursor> cursors;
        if (in_parts) {
            // One snapshot for every cursor, so that the parts' rows match.
            db_.exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY");
        }
        for (const StoredColumnSet& s : sets) {
            const SetInfo& info = set_info(s.id);
            for (std::size_t k = 0; k < info.parts.size(); ++k) {
                db_.exec(fmt::format("DECLARE {} NO SCROLL CURSOR FOR ", cursor_name(s.id, k)) +
                         select_sql(info, k, "log, record, in_second, time",
                                    fmt::format(" WHERE time BETWEEN {} AND {} ORDER BY time, "
                                                "log, record",
                                                range.from, range.to)));
            }
            // The pointer to the SetInfo stays good while further sets are loaded, because a
            // std::map does not move its elements on insertion.
            cursors.push_back({&info, cursor_name(s.id, 0), {}, 0, false, {}});
        }
        const auto fill = [&](Cursor& c) {
            // Fetches again once the current rows are used up. An empty fetch marks the end, so a
            // cursor that is done is not asked again.
            if (!c.done && c.at >= c.rows.rows()) {
                c.rows = db_.exec(fmt::format("FETCH 1000 FROM {}", c.name));
                c.more.clear();
                for (std::size_t k = 1; k < c.set->parts.size(); ++k) {
                    c.more.push_back(
                        db_.exec(fmt::format("FETCH 1000 FROM {}", cursor_name(c.set->id, k))));
                    // The parts are read in the same order from the same snapshot, so their
                    // fetches must be equally long; otherwise row `at` would belong to different
                    // records.
                    if (c.more.back().rows() != c.rows.rows()) {
                        throw parts_differ(*c.set);
                    }
                }
                c.at = 0;
                c.done = c.rows.rows() == 0;
            }
        };
        std::vector<std::uint32_t> words;
        for (;;) {
            Cursor* next = nullptr;
            for (Cursor& c : cursors) {
                fill(c);
                if (c.done) {
                    continue;
                }
                // Columns 3, 0 and 1 of the SELECT are time, log and record, which is the order of
                // the cursors' ORDER BY. Any other order here would hand rows out unsorted.
                // Scanning the heads one by one is enough, as there is one cursor per set and not
                // per log.
                if (!next || std::make_tuple(c.rows.int64(c.at, 3), c.rows.int64(c.at, 0),
                                             c.rows.int64(c.at, 1)) <
                                 std::make_tuple(next->rows.int64(next->at, 3),
                                                 next->rows.int64(next->at, 0),
                                                 next->rows.int64(next->at, 1))) {
                    next = &c;
                }
            }
            if (!next) {
                break;
            }
            words.assign(1, static_cast<std::uint32_t>(next->rows.int64(next->at, 3)));
            for (std::size_t k = 0; k < next->set->parts.size(); ++k) {
                const PgResult& part = k == 0 ? next->rows : next->more[k - 1];
                // Equal counts do not prove equal records, so the log and record of each further
                // part are compared with the first part's before their columns are joined.
                if (k > 0 && (part.int64(next->at, 0) != next->rows.int64(next->at, 0) ||
                              part.int64(next->at, 1) != next->rows.int64(next->at, 1))) {
                    throw parts_differ(*next->set);
                }
                append_words(part, next->at, 4, *next->set, k, words);
            }
            StoredRecord r;
            r.log = next->rows.int64(next->at, 0);
            r.column_set = next->set->id;
            r.record = static_cast<std::uint64_t>(next->rows.int64(next->at, 1));
            r.in_second = static_cast<std::uint32_t>(next->rows.int64(next->at, 2));
            r.words = words;
            // Advances before the callback is called, so the next turn starts at the following
            // row. `next` points into `cursors`, which no longer grows at this stage.
            ++next->at;
            if (!row(r)) {
                break;
            }
        }
        t.rollback(); // nothing was written
    }

    // Lists the logs' positions, and with `in_range` also the number of rows in the range and
    // their latest time over all sets. In that case one snapshot covers both, so that rows stored
    // in between are not counted against older positions. Without it a single query is enough and
    // no transaction is opened.
    std::vector<LogPosition> positions(const TimeRange& range, RowCount* in_range) override {
        std::optional<Transaction> t;
        if (in_range) {
            // One snapshot for the positions and the count.
            t.emplace(db_);
            db_.exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY");
        }
        std::vector<LogPosition> out;
        PgResult logs = db_.exec("SELECT id, column_set, next_record FROM logs ORDER BY id");
        for (int k = 0; k < logs.rows(); ++k) {
            out.push_back({logs.int64(k, 0), logs.int64(k, 1),
                           static_cast<std::uint64_t>(logs.int64(k, 2))});
        }
        if (in_range) {
            *in_range = {};
            PgResult sets = db_.exec("SELECT id FROM column_sets ORDER BY id");
            for (int k = 0; k < sets.rows(); ++k) {
                PgResult c = db_.exec(
                    fmt::format("SELECT count(*), max(time) FROM {} WHERE time BETWEEN {} AND {}",
                                rows_table_name(sets.int64(k, 0)), range.from, range.to));
                in_range->rows += static_cast<std::uint64_t>(c.int64(0, 0));
                // max() over no rows is NULL, so an empty set adds 0 to the count and leaves the
                // latest time as it was. When no set has rows in the range, `last` stays unset.
                if (!c.is_null(0, 1)) {
                    in_range->last = std::max(in_range->last.value_or(0),
                                              static_cast<std::uint32_t>(c.int64(0, 1)));
                }
            }
        }
        if (t) {
            t->rollback(); // nothing was written
        }
        return out;
    }

    // `end` is exclusive, while both ends of the time range are inclusive. Counting the first rows
    // table is enough for a wide set, as its parts hold the same records.
    RowCount count_log(std::int64_t log, std::uint64_t first, std::uint64_t end,
                       const TimeRange& range) override {
        const SetInfo& set = set_of(log);
        PgResult r = db_.exec(fmt::format("SELECT count(*), max(time) FROM {} WHERE log = $1 AND "
                                          "record >= $2 AND record < $3 AND time BETWEEN $4 AND $5",
                                          rows_table_name(set.id)),
                              {number(log), number(static_cast<std::int64_t>(first)),
                               number(static_cast<std::int64_t>(end)), number(range.from),
                               number(range.to)});
        RowCount out{static_cast<std::uint64_t>(r.int64(0, 0)), std::nullopt};
        if (!r.is_null(0, 1)) {
            out.last = static_cast<std::uint32_t>(r.int64(0, 1));
        }
        return out;
    }

    // Reads up to `limit` records of one log from `first` on, in record order. One SELECT per part
    // is held in memory as a whole, so the caller bounds the memory by `limit` and goes on from
    // the last record it got. Numbers may be missing in between, where a gap is.
    void read_log(std::int64_t log, std::uint64_t first, std::size_t limit,
                  const std::function<bool(const StoredRecord&)>& row) override {
        // May query the database, so it comes before the transaction, whose isolation level must
        // be set first.
        const SetInfo& set = set_of(log);
        std::optional<Transaction> t;
        if (set.parts.size() > 1) {
            t.emplace(db_); // one snapshot for every part
            db_.exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY");
        }
        std::vector<PgResult> parts;
        for (std::size_t k = 0; k < set.parts.size(); ++k) {
            parts.push_back(db_.exec(
                select_sql(set, k, "log, record, in_second, time",
                           " WHERE log = $1 AND record >= $2 ORDER BY record LIMIT $3"),
                {number(log), number(static_cast<std::int64_t>(first)),
                 number(static_cast<std::int64_t>(limit))}));
            // LIMIT cuts each part separately. Parts that hold the same records give equally many
            // rows; a difference would pair rows of different records below.
            if (parts.back().rows() != parts.front().rows()) {
                throw parts_differ(set);
            }
        }
        const PgResult& r = parts.front();
        std::vector<std::uint32_t> words;
        for (int k = 0; k < r.rows(); ++k) {
            words.assign(1, static_cast<std::uint32_t>(r.int64(k, 3)));
            for (std::size_t p = 0; p < parts.size(); ++p) {
                if (parts[p].int64(k, 1) != r.int64(k, 1)) {
                    throw parts_differ(set);
                }
                append_words(parts[p], k, 4, set, p, words);
            }
            StoredRecord rec;
            rec.log = log;
            rec.column_set = set.id;
            rec.record = static_cast<std::uint64_t>(r.int64(k, 1));
            rec.in_second = static_cast<std::uint32_t>(r.int64(k, 2));
            rec.words = words;
            if (!row(rec)) {
                break;
            }
        }
    }

    // A database of an older schema version may be opened for reading and then lacks these tables,
    // so a reader has to ask before it uses the rollups.
    bool has_rollups() override {
        PgResult r = db_.exec("SELECT to_regclass('rollup_minutes') IS NOT NULL AND "
                              "to_regclass('rollup_hours') IS NOT NULL");
        return r.text(0, 0) == "t";
    }

    std::optional<TimeSpan> row_span(std::int64_t column_set, const TimeRange& range) override {
        PgResult r = db_.exec(row_span_sql(rows_table_name(column_set), range));
        // An aggregate without matching rows still returns one row, holding NULL, so both forms of
        // "nothing there" are tested.
        if (r.rows() == 0 || r.is_null(0, 0)) {
            return std::nullopt;
        }
        return TimeSpan{static_cast<std::uint32_t>(r.int64(0, 0)),
                        static_cast<std::uint32_t>(r.int64(0, 1))};
    }

    // Gives nullopt both for no row and for a NULL, so a column without rollups is not mistaken
    // for one that starts at time 0.
    std::optional<std::uint32_t> first_rollup(RollupSpan span, std::int64_t column_set,
                                              std::size_t position) override {
        PgResult r = db_.exec(first_rollup_sql(span, column_set, position));
        if (r.rows() == 0 || r.is_null(0, 0)) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(r.int64(0, 0));
    }

    // Passes each row of the query to `each`. A NULL becomes a quiet NaN, so that Rollup can hold
    // plain doubles; the receiver has to test with isnan, as comparing with NaN is false. The
    // fields are filled by position, so their order must match the columns of rollup_read_sql.
    void read_rollups(const RollupQuery& query,
                      const std::function<void(const Rollup&)>& each) override {
        constexpr double none = std::numeric_limits<double>::quiet_NaN();
        PgResult r = db_.exec(rollup_read_sql(query));
        const auto real = [&](int k, int at) { return r.is_null(k, at) ? none : r.real(k, at); };
        for (int k = 0; k < r.rows(); ++k) {
            each({r.int64(k, 0), static_cast<std::uint64_t>(r.int64(k, 1)), real(k, 2), real(k, 3),
                  real(k, 4), real(k, 5), real(k, 6), static_cast<std::uint32_t>(r.int64(k, 7)),
                  static_cast<std::uint32_t>(r.int64(k, 8))});
        }
    }

private:
    // What the methods need to know of a column set, loaded once by set_info() and kept in sets_.
    // It may be cached because a set's columns do not change after registration: other columns are
    // registered as a new set with its own id.
    struct SetInfo {
        std::int64_t id = 0;
        std::vector<bool> floating; // per column: stored as a real
        std::vector<RowsPart> parts; // rows_N, and of a wide set its other parts
        std::vector<ColumnView> columns;
        std::vector<std::size_t> plain;    // columns of rollup_value_is_plain()
        std::vector<std::size_t> computed; // the others
        std::vector<std::size_t> all;      // every column
        // rollup_values_sql of each group of `computed` (rollup_value_groups),
        // in PostgreSQL's words, and the same of every column; made when
        // first used.
        std::vector<std::vector<std::size_t>> computed_groups, all_groups;
        std::vector<std::string> values, all_values;
    };

    // A part's rows do not match the first part's: a fault of the database.
    static StoreError parts_differ(const SetInfo& set) {
        return StoreError(StoreError::Kind::fatal,
                          fmt::format("the rows tables of column set {} ({} and the others) do "
                                      "not hold the same records",
                                      set.id, rows_table_name(set.id)));
    }

    // Names are unique within the transaction of read_range: set 7 has rows_of_7 for its first
    // part and rows_of_7_1 for its second.
    static std::string cursor_name(std::int64_t set, std::size_t part) {
        return part == 0 ? fmt::format("rows_of_{}", set) : fmt::format("rows_of_{}_{}", set, part);
    }

    // SELECT `keys`, then the columns of part `k` of `set`, FROM its table,
    // then `rest`.
    static std::string select_sql(const SetInfo& set, std::size_t k, std::string_view keys,
                                  std::string_view rest) {
        // The part holds the columns from `first` up to, but without, `end`, numbered through the
        // whole set: with first 500 and end 502 this selects c500 and c501. `rest` follows
        // directly, so it must start with a space.
        const RowsPart& part = set.parts[k];
        std::string sql = fmt::format("SELECT {}", keys);
        for (std::size_t i = part.first; i < part.end; ++i) {
            sql += fmt::format(", c{}", i);
        }
        return sql + fmt::format(" FROM {}{}", part.table, rest);
    }

    // Appends to `words` the values of part `p` of `set` from row `k` of
    // `r`, its columns from `first` on.
    static void append_words(const PgResult& r, int k, int first, const SetInfo& set,
                             std::size_t p, std::vector<std::uint32_t>& words) {
        const RowsPart& part = set.parts[p];
        for (std::size_t i = part.first; i < part.end; ++i) {
            // Column numbers run through the set, result columns through the part. With `first` 4
            // and a part starting at column 500, c502 is result column 6.
            const int c = first + static_cast<int>(i - part.first);
            if (!set.floating[i]) {
                words.push_back(static_cast<std::uint32_t>(r.int64(k, c)));
            } else if (r.is_null(k, c)) {
                words.push_back(float_nan);
            } else {
                // Narrowing the stored double gives the original float back: 0.1f was stored as
                // the double 0.1, whose nearest float is again 0x3dcccccd.
                words.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(r.real(k, c))));
            }
        }
    }

    // The groups of the set's columns `computed`, or with `all` of every
    // column, each read by a SELECT of its own (values_sql).
    static const std::vector<std::vector<std::size_t>>& value_groups(const SetInfo& set,
                                                                     bool all) {
        // The sets are handed around as const, but the objects live in the non-const map sets_, so
        // filling the lists on first use is allowed. An empty list counts as not made yet.
        auto& info = const_cast<SetInfo&>(set);
        auto& groups = all ? info.all_groups : info.computed_groups;
        if (groups.empty()) {
            groups = rollup_value_groups(postgresql_dialect(), all ? set.all : set.computed,
                                         set.parts.size());
        }
        return groups;
    }

    // The SELECT of the engineering values of group `g` of value_groups(),
    // for its rollups.
    const std::string& values_sql(const SetInfo& set, bool all, std::size_t g) {
        // The statements are built once per set, in the order of the groups, so index g means the
        // same in both lists. `all` picks a separate pair of lists: append() needs the computed
        // columns, remake_rollups() the whole set.
        auto& info = const_cast<SetInfo&>(set);
        const auto& groups = value_groups(set, all);
        std::vector<std::string>& sql = all ? info.all_values : info.values;
        if (sql.empty()) {
            for (const auto& group : groups) {
                sql.push_back(postgresql_view_sql(rollup_values_sql(
                    postgresql_dialect(), set.id, set.columns, group, set.parts)));
            }
        }
        return sql.at(g);
    }

    // The accumulation of the minutes (the hours are folded from them), for
    // rows of `set`.
    using Accumulators = RollupAccumulator;
    // One slot per column of the set, so that a column's position can be used directly in value().
    static Accumulators accumulators(const SetInfo& set) {
        return RollupAccumulator(rollup_tables[0].width, set.columns.size());
    }

    // Adds the values of `r` (rollup_values_sql's columns, of `positions`)
    // to the accumulations.
    static void accumulate(const std::vector<std::size_t>& positions, const PgResult& r,
                           Accumulators& acc) {
        for (int k = 0; k < r.rows(); ++k) {
            {
                RollupAccumulator& a = acc;
                // The first three result columns are the time, the log and the record, so value p
                // of the group is at p + 3, and positions[p] says which column of the set it is.
                a.record(r.int64(k, 0), r.int64(k, 1), r.int64(k, 2));
                for (std::size_t p = 0; p < positions.size(); ++p) {
                    const int at = static_cast<int>(p) + 3;
                    // A NULL is skipped and not taken as 0, so it affects neither the count nor
                    // the minimum and maximum.
                    if (!r.is_null(k, at)) {
                        a.value(positions[p], r.real(k, at));
                    }
                }
            }
        }
    }

    // Merges the accumulation into the rollup tables; returns the rows
    // merged. Inside a transaction.
    std::size_t merge_rollups(std::int64_t set, const Accumulators& acc) {
        // rows[0] holds the minutes and rows[1] the hours folded from them, in the order of
        // rollup_tables. Folding spares a second pass over the values.
        std::array<std::vector<RollupRow>, 2> rows{acc.rows(set), {}};
        rows[1] = rollup_fold(rows[0], rollup_tables[1].width);
        if (rows[0].empty()) {
            return 0;
        }
        // Both tables' rows go in by one binary COPY into a temporary table
        // of this session, then one upsert per table from it: a statement of
        // literal arrays cost the server more in reading its numbers than
        // the upserts themselves.
        if (!rollup_in_made_ || db_.exec("SELECT to_regclass('pg_temp.collect_rollup_in') IS NULL")
                                        .text(0, 0) == "t") {
            db_.exec("CREATE TEMPORARY TABLE IF NOT EXISTS collect_rollup_in (width bigint, "
                     "column_set bigint, position bigint, bucket bigint, count bigint, "
                     "min float8, max float8, sum float8, first float8, first_time bigint, "
                     "first_log bigint, first_record bigint, last float8, last_time bigint, "
                     "last_log bigint, last_record bigint)");
            // Creating the table may be undone by a rollback of the surrounding transaction while
            // this flag stays true. That is why the test above also asks the server each time; the
            // flag alone would lead to a COPY into a missing table.
            rollup_in_made_ = true;
        }
        // The table outlives a merge, and remake_rollups() merges many times in one transaction.
        // Rows of an earlier merge would be added to the rollups again.
        db_.exec("TRUNCATE pg_temp.collect_rollup_in");
        if (const auto f = db_.begin_copy("COPY pg_temp.collect_rollup_in FROM STDIN (FORMAT binary)")) {
            throw StoreError(f->lasting() ? StoreError::Kind::fatal : StoreError::Kind::retry,
                             fmt::format("storing rollups failed: {}", db_.failure_text(*f)));
        }
        // Shares the buffer with append(), whose own stream has been sent to its end by the time
        // this runs.
        PgCopyWriter& w = copy_;
        w.clear();
        w.header();
        for (std::size_t k = 0; k < 2; ++k) {
            for (const RollupRow& r : rows[k]) {
                // The COPY names no columns, so these 16 fields must keep the order and the types
                // of the CREATE statement above. Binary COPY converts nothing: an int8 in place of
                // a float8 would be read as wrong bits.
                w.row(16);
                // The column `width` holds the table's index, 0 for minutes and 1 for hours, and
                // not a number of seconds. The SELECTs below filter by the same index.
                w.int8(static_cast<std::int64_t>(k));
                w.int8(r.column_set);
                w.int8(r.position);
                w.int8(r.bucket);
                w.int8(r.count);
                w.float8(r.min);
                w.float8(r.max);
                w.float8(r.sum);
                w.float8(r.first);
                w.int8(r.first_at.time);
                w.int8(r.first_at.log);
                w.int8(r.first_at.record);
                w.float8(r.last);
                w.int8(r.last_at.time);
                w.int8(r.last_at.log);
                w.int8(r.last_at.record);
                if (w.size() >= copy_piece_bytes) {
                    db_.copy_data(w.data());
                    w.clear();
                }
            }
        }
        // The trailer ends the stream and goes out with whatever is left in the buffer. The second
        // clear() leaves the buffer empty for the next user.
        w.trailer();
        db_.copy_data(w.data());
        w.clear();
        if (const auto f = db_.end_copy()) {
            throw StoreError(f->lasting() ? StoreError::Kind::fatal : StoreError::Kind::retry,
                             fmt::format("storing rollups failed: {}", db_.failure_text(*f)));
        }
        std::string sql;
        // One upsert per rollup table, sent together as one string. Existing buckets are merged
        // with the new ones, so the same records must not be merged twice; append() ensures that
        // through the log's position.
        for (std::size_t k = 0; k < 2; ++k) {
            const std::string source = fmt::format(
                "SELECT column_set, position, bucket, count, min, max, sum, first, first_time, "
                "first_log, first_record, last, last_time, last_log, last_record FROM "
                "pg_temp.collect_rollup_in WHERE width = {}",
                k);
            sql += rollup_merge_sql(rollup_tables[k].table, source, "least", "greatest") + ";\n";
        }
        db_.exec(sql);
        return rows[0].size() + rows[1].size();
    }

    // The rollups of every hour that `range` touches made anew from the
    // rows, a day of rows at a time; a collector storing meanwhile waits for
    // the rollup tables (or is waited for). Returns the rollup rows made.
    // Inside a transaction.
    std::uint64_t remake_rollups(const TimeRange& range) {
        // Widened to whole hours, because an hour's rollup has to be made from all of its rows:
        // 5000 to 9000 becomes 3600 to 10799. The end is computed in 64 bits, as for the largest
        // 32-bit time, 4294967295, it is 4294969199 and would wrap.
        const std::int64_t from = range.from - range.from % 3600;
        const std::int64_t to = std::int64_t{range.to} - range.to % 3600 + 3599;
        // Taken before anything is deleted or read. An append() that has already merged is waited
        // for, and under the default isolation the later statements then see its rows. One that
        // has not merged yet waits, its rows are not visible here, and it adds them after the
        // commit. Either way they count once. Plain reads go on.
        db_.exec("LOCK TABLE rollup_minutes, rollup_hours IN EXCLUSIVE MODE");
        // Has to come before the merges below, which add to buckets that exist: without it the old
        // counts and sums would be doubled.
        for (const RollupTable& t : rollup_tables) {
            db_.exec(fmt::format("DELETE FROM {} WHERE bucket BETWEEN {} AND {}", t.table, from,
                                 to));
        }
        std::uint64_t made = 0;
        constexpr std::int64_t day = 86400;
        PgResult sets = db_.exec("SELECT id FROM column_sets ORDER BY id");
        for (int s = 0; s < sets.rows(); ++s) {
            const SetInfo& set = set_info(sets.int64(s, 0));
            PgResult span = db_.exec(fmt::format(
                "SELECT min(time), max(time) FROM {} WHERE time BETWEEN {} AND {}",
                rows_table_name(set.id), from, to));
            // min() is NULL when the set has no rows in these hours.
            if (span.is_null(0, 0)) {
                continue;
            }
            const std::int64_t first = span.int64(0, 0);
            const std::int64_t last = span.int64(0, 1);
            // Days start at multiples of 86400: a first time of 100000 gives 86400 to 172799. A
            // day is 24 whole hours, so no bucket is split between two rounds. Starting at the
            // set's first row avoids empty days before it, and a day at a time bounds the rows
            // held in memory.
            for (std::int64_t at = first - first % day; at <= last; at += day) {
                // Every value as the view computes it.
                auto acc = accumulators(set);
                const auto& groups = value_groups(set, true);
                for (std::size_t g = 0; g < groups.size(); ++g) {
                    // The time condition picks the day's rows. The one on ts says the same once
                    // more in terms of the partition key, so that the server reads just the
                    // partitions of that day.
                    PgResult values = db_.exec(
                        values_sql(set, true, g) + " WHERE time BETWEEN $1 AND $2 AND ts BETWEEN "
                                                   "to_timestamp($1) AND to_timestamp($2)",
                        {number(at), number(at + day - 1)});
                    accumulate(groups[g], values, acc);
                }
                made += merge_rollups(set.id, acc);
            }
        }
        return made;
    }

    // Reads row 0 and expects the six columns in the order that the SELECTs on logs and the
    // RETURNING of insert_log share. It also notes the log's column set for set_of(), so a
    // StoredLog should be made through here.
    StoredLog remember(const PgResult& r) {
        StoredLog log;
        log.id = r.int64(0, 0);
        log.column_set = r.int64(0, 1);
        log.generation = static_cast<std::uint64_t>(r.int64(0, 2));
        log.next_record = static_cast<std::uint64_t>(r.int64(0, 3));
        log.last_time = static_cast<std::uint32_t>(r.int64(0, 4));
        log.last_in_second = static_cast<std::uint32_t>(r.int64(0, 5));
        log_sets_[log.id] = log.column_set;
        return log;
    }

    // Turns the rows of set_columns back into ColumnViews, in position order, so that the index in
    // the vector is the number in c0, c1 and so on. "offset" is quoted because OFFSET is a
    // reserved word in SQL.
    std::vector<ColumnView> load_columns(std::int64_t set) {
        PgResult r = db_.exec("SELECT position, address, name, unit, type, bit, scale, \"offset\", "
                              "decimals FROM set_columns WHERE column_set = $1 ORDER BY position",
                              {number(set)});
        std::vector<ColumnView> out;
        for (int k = 0; k < r.rows(); ++k) {
            StoredTag tag;
            tag.name = std::string(r.text(k, 2));
            tag.unit = std::string(r.text(k, 3));
            tag.type = std::string(r.text(k, 4));
            // NULL means that the tag has no bit or no decimals, which is not the same as 0, so
            // the optional stays empty.
            if (!r.is_null(k, 5)) {
                tag.bit = r.int64(k, 5);
            }
            tag.scale = r.real(k, 6);
            tag.offset = r.real(k, 7);
            if (!r.is_null(k, 8)) {
                tag.decimals = r.int64(k, 8);
            }
            out.push_back(stored_column(static_cast<std::size_t>(r.int64(k, 0)),
                                        std::string(r.text(k, 1)), tag));
        }
        return out;
    }

    // Loads a set on first use and returns a reference into sets_. It stays valid while other sets
    // are added, as std::map keeps its elements in place, and nothing here erases them.
    const SetInfo& set_info(std::int64_t set) {
        auto it = sets_.find(set);
        if (it == sets_.end()) {
            SetInfo info;
            info.id = set;
            info.parts = load_parts(set);
            info.columns = load_columns(set);
            for (std::size_t i = 0; i < info.columns.size(); ++i) {
                const ColumnView& c = info.columns[i];
                info.floating.push_back(c.kind == ValueKind::floating);
                (rollup_value_is_plain(c) ? info.plain : info.computed).push_back(i);
                info.all.push_back(i);
            }
            // The parts come from the count in column_sets, the columns from the rows of
            // set_columns. If the two disagree, indexes into `floating` would run past the end or
            // columns be left out, so the set is refused.
            if (info.floating.size() != info.parts.back().end) {
                throw StoreError(StoreError::Kind::fatal,
                                 fmt::format("{}: column set {} has {} columns, not {}", name(),
                                             set, info.floating.size(), info.parts.back().end));
            }
            it = sets_.emplace(set, std::move(info)).first;
        }
        return it->second;
    }

    // The parts of set `set`, as column_sets names them.
    std::vector<RowsPart> load_parts(std::int64_t set) {
        PgResult r = db_.exec("SELECT rows_table, columns FROM column_sets WHERE id = $1",
                              {number(set)});
        if (r.rows() == 0) {
            throw StoreError(StoreError::Kind::fatal,
                             fmt::format("{}: column set {} is not in the database", name(), set));
        }
        // A negative count is taken as 0 before the cast, which would otherwise make a huge number
        // of it. An error about the table's name or the count becomes fatal, as reading it again
        // would not change it.
        try {
            return rows_parts(set, static_cast<std::size_t>(std::max<std::int64_t>(0, r.int64(0, 1))),
                              r.text(0, 0));
        } catch (const std::runtime_error& e) {
            throw StoreError(StoreError::Kind::fatal, fmt::format("{}: {}", name(), e.what()));
        }
    }

    // reload() fills log_sets_ or throws for an unknown log, so at() below finds its entry. This
    // costs a query just the first time a log is used.
    const SetInfo& set_of(std::int64_t log) {
        if (!log_sets_.contains(log)) {
            reload(log);
        }
        return set_info(log_sets_.at(log));
    }

    // The set of `columns` for `identity`'s address texts, registered (with
    // its rows table and views) when the database has none equal to it.
    // Inside the caller's transaction.
    std::int64_t column_set(const LogIdentity& identity, const std::vector<ColumnView>& columns) {
        // Both values are used twice, for the lookup and the insert, and have to be the same text,
        // or a set would not be found again after it was registered.
        const std::string block = hex_bytes(identity.address_block);
        const std::string tags = tags_text(columns);
        PgResult found = db_.exec(
            "SELECT id FROM column_sets WHERE sha256(address_block) = sha256($1::bytea) AND "
            "md5(tags) = md5($2) AND address_block = $1::bytea AND tags = $2",
            {block, tags});
        if (found.rows() > 0) {
            return found.int64(0, 0);
        }
        // The id first, so that the row holds its rows table's name at once.
        const std::int64_t set =
            db_.exec("SELECT nextval(pg_get_serial_sequence('column_sets', 'id'))").int64(0, 0);
        // The columns' number and the rows table's name are written in the same row; load_parts()
        // works out the parts from these two later.
        db_.exec("INSERT INTO column_sets (id, address_block, tags, columns, rows_table, made) "
                 "VALUES ($1, $2::bytea, $3, $4, $5, $6)",
                 {number(set), block, tags, number(static_cast<std::int64_t>(columns.size())),
                  rows_table_text(postgresql_dialect(), set, columns.size()),
                  number(static_cast<std::int64_t>(std::time(nullptr)))});
        // Positions count from 0 and give the column its name: position 3 is c3. Scale and offset
        // go through exact(), so that load_columns() reads the same doubles back. An unset bit or
        // decimals is stored as NULL.
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const StoredTag tag = stored_tag(columns[i]);
            db_.exec("INSERT INTO set_columns (column_set, position, sql_name, address, name, "
                     "unit, type, bit, scale, \"offset\", decimals) "
                     "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
                     {number(set), number(static_cast<std::int64_t>(i)), fmt::format("c{}", i),
                      columns[i].address, tag.name, tag.unit, tag.type,
                      tag.bit ? std::optional(number(*tag.bit)) : std::nullopt, exact(tag.scale),
                      exact(tag.offset),
                      tag.decimals ? std::optional(number(*tag.decimals)) : std::nullopt});
        }
        // The rows table is the admin's, made by its function.
        std::string types = "{";
        // Builds a PostgreSQL array literal, one quoted type per column in order. The quotes keep
        // a type name of several words together as one element.
        for (std::size_t i = 0; i < columns.size(); ++i) {
            types += fmt::format("{}\"{}\"", i ? "," : "", postgresql_column_type(columns[i]));
        }
        db_.exec("SELECT public.collect_add_rows_table($1, $2::text[])", {number(set), types + "}"});
        // So are the views, made by its function from the set's columns.
        make_views(set, columns);
        return set;
    }

public:
    // Every view made anew by the admin's function (as the admin: see
    // init_postgresql_database).
    void remake_views() {
        // The sets whose rows table is missing are left out, since a view over it could not be
        // made.
        PgResult all = db_.exec("SELECT id FROM column_sets WHERE to_regclass('public.rows_' || "
                                "id) IS NOT NULL ORDER BY id");
        // Without a set the loop below would make no call, so the function is called once with
        // NULLs in place of a set.
        if (all.rows() == 0) {
            db_.exec("SELECT public.collect_make_views(NULL, NULL)");
        }
        for (int k = 0; k < all.rows(); ++k) {
            make_views(all.int64(k, 0), load_columns(all.int64(k, 0)));
        }
    }

private:
    // set_N_values of `set` and tag_values, by the admin's function.
    void make_views(std::int64_t set, const std::vector<ColumnView>& columns) {
        // Written as an array literal in which each name is quoted, with a backslash before a
        // quote or a backslash: the name a"b becomes "a\"b". Unescaped, it would end the element
        // early. The names come in column order.
        std::string names = "{";
        for (const std::string& name : set_view_column_names(columns)) {
            names += names.size() > 1 ? ",\"" : "\"";
            for (const char c : name) {
                if (c == '"' || c == '\\') {
                    names += '\\';
                }
                names += c;
            }
            names += '"';
        }
        db_.exec("SELECT public.collect_make_views($1, $2::text[])", {number(set), names + "}"});
    }

    // tag_values made anew over every set the database has.
    void make_long_view() {
        // Takes the sets' definitions from the database and not from sets_, which holds just those
        // that this object has used. Each set comes with its parts, as the values of a wide set
        // are spread over several tables.
        PgResult all = db_.exec("SELECT id FROM column_sets ORDER BY id");
        std::vector<StoredSet> sets;
        for (int k = 0; k < all.rows(); ++k) {
            sets.push_back(
                {all.int64(k, 0), load_columns(all.int64(k, 0)), load_parts(all.int64(k, 0))});
        }
        for (const std::string& sql : long_view_sql(postgresql_dialect(), sets)) {
            db_.exec(postgresql_view_sql(sql));
        }
    }

    // What a view's owner granted on it: privilege and grantee (quoted).
    std::vector<std::pair<std::string, std::string>> view_grants(
        const std::string& view = "tag_values") {
        // aclexplode turns the view's access list into one row per privilege and grantee. Grantee
        // 0 is PUBLIC, which has no row in pg_roles, hence the LEFT JOIN and the CASE. The owner
        // is left out, as it keeps its rights without a grant. A view that does not exist gives no
        // rows and so an empty list.
        PgResult r = db_.exec(
            "SELECT a.privilege_type, CASE WHEN a.grantee = 0 THEN 'PUBLIC' "
            "ELSE quote_ident(g.rolname) END FROM pg_class c CROSS JOIN LATERAL "
            "aclexplode(c.relacl) a LEFT JOIN pg_roles g ON g.oid = a.grantee "
            "WHERE c.oid = to_regclass($1) AND a.grantee <> c.relowner",
            {"public." + view});
        std::vector<std::pair<std::string, std::string>> out;
        for (int k = 0; k < r.rows(); ++k) {
            out.emplace_back(r.text(k, 0), r.text(k, 1));
        }
        return out;
    }

    // Returns the failure instead of throwing, so that add_log() can tell a unique violation from
    // other errors. On success `r` holds the new row with the columns that remember() expects.
    std::optional<PgFailure> insert_log(const LogIdentity& identity, std::uint64_t generation,
                                        std::int64_t set, std::string_view where,
                                        const LogStart& start, PgResult& r) {
        // The values are written into the text, unlike elsewhere, so the source's name has to go
        // through literal(). The other ones are numbers or hex digits.
        const std::string sql = fmt::format(
            "INSERT INTO logs (identity, generation, column_set, created, first_source, "
            "registered, next_record, last_time, last_in_second) VALUES ('{}'::bytea, {}, {}, {}, "
            "{}, {}, {}, {}, {}) RETURNING id, column_set, generation, next_record, last_time, "
            "last_in_second",
            hex_bytes(identity.key()), generation, set, identity.ctime(),
            literal(where), static_cast<std::int64_t>(std::time(nullptr)), start.next_record,
            start.last_time, start.last_in_second);
        return db_.try_exec(sql, &r);
    }

    // A text as an SQL string literal (standard_conforming_strings is on).
    static std::string literal(std::string_view text) {
        // A quote is doubled, so it's becomes 'it''s'. A zero byte is dropped, as PostgreSQL's
        // text cannot hold one and the statement, a C string in libpq, would end there.
        // Backslashes stay as they are, which is right only under the setting named above.
        std::string out = "'";
        for (const char c : text) {
            if (c == '\0') {
                continue;
            }
            out += c;
            if (c == '\'') {
                out += '\'';
            }
        }
        return out + "'";
    }

    // The partitions that the batch's records fall in, and the month after
    // the last, made when not made yet (each in its own statement, outside
    // the batch's transaction).
    void make_partitions(std::int64_t set, const Batch& batch) {
        if (hypertable(set)) {
            return; // TimescaleDB makes its chunks itself
        }
        // A set, so that many records of one month ask for its partition once. It is also sorted,
        // which the step to the last month below relies on.
        std::set<std::int64_t> months;
        for (std::size_t k = 0; k < batch.count(); ++k) {
            months.insert(month_of(record_word(batch.bytes.subspan(k * batch.record_size), 0)));
        }
        // Makes the next month ready ahead of time. For records of January 2024 the months are
        // 24288 and 24289, thus the partitions for 202401 and 202402. An empty batch would have no
        // last month, so append() returns before it calls this.
        months.insert(*months.rbegin() + 1);
        for (const std::int64_t m : months) {
            const std::string part = partition_name(set, m);
            // Remembered after the call succeeded, so a failed one is tried again with the next
            // batch. drop_before() clears the memory, as a partition may then be gone.
            if (!made_.contains(part)) {
                db_.exec("SELECT public.collect_add_partition($1, $2)", {number(set), number(m)});
                made_.insert(part);
            }
        }
    }

    // Whether rows_N is a plain table (a hypertable) rather than a
    // partitioned one.
    bool hypertable(std::int64_t set) {
        // Asked once per set, as the kind of table does not change while the store runs. In
        // pg_class an ordinary table is `r` and a partitioned one `p`; a missing table counts as
        // partitioned.
        auto it = hypertables_.find(set);
        if (it == hypertables_.end()) {
            PgResult r = db_.exec("SELECT relkind FROM pg_class WHERE relname = $1",
                                  {rows_table_name(set)});
            it = hypertables_.emplace(set, r.rows() > 0 && r.text(0, 0) == "r").first;
        }
        return it->second;
    }

    // The error of a COPY of `batch` that the server refused: fatal for a
    // data error, else retry.
    StoreError copy_failure(const PgFailure& f, const Batch& batch) const {
        // Names the records by their first and last number: 50 records from 100 on are "100 to
        // 149". It needs a batch that is not empty.
        return StoreError(f.lasting() ? StoreError::Kind::fatal : StoreError::Kind::retry,
                          fmt::format("storing records {} to {} of log {} failed: {}", batch.first,
                                      batch.first + batch.count() - 1, batch.log,
                                      db_.failure_text(f)));
    }

    // The column order must be the one in which append() writes the fields, as a binary COPY
    // carries no names: the five leading columns, then those of the part.
    static std::string copy_sql(const RowsPart& part) {
        std::string sql = fmt::format("COPY {} (log, record, time, in_second, ts", part.table);
        for (std::size_t i = part.first; i < part.end; ++i) {
            sql += fmt::format(", c{}", i);
        }
        return sql + ") FROM STDIN (FORMAT binary)";
    }

    // The one connection that the methods share. Nothing else can be sent on it while a COPY is
    // running, so lookups such as set_of() have to be finished before begin_copy().
    PgConnection db_;
    std::map<std::int64_t, std::int64_t> log_sets_; // log -> its column set
    std::map<std::int64_t, SetInfo> sets_;
    std::set<std::string> made_; // partitions known to exist
    std::map<std::int64_t, bool> hypertables_; // set -> rows_N is a hypertable
    PgCopyWriter copy_;          // the batch's COPY stream, a piece at a time
    bool rollup_in_made_ = false; // collect_rollup_in made in this session (once)
    std::vector<std::uint32_t> in_seconds_; // append's, kept for its room
};

// Does not look at the schema, so a caller has to run prepare() before it uses the store. Messages
// name the database by masked_target and not by the target as given.
std::unique_ptr<PostgresStore> connect(const std::string& target) {
    auto store = std::make_unique<PostgresStore>(connection_parameters(target),
                                                 masked_target(target));
    return store;
}

} // namespace

// For collecting: makes the schema or brings it up to date when needed, and throws when that is
// not possible.
std::unique_ptr<Store> open_postgresql_store(const std::string& target) {
    auto store = connect(target);
    store->prepare();
    return store;
}

// For reading: changes nothing in the schema. A database without one is refused, one of an older
// version is accepted as it is.
std::unique_ptr<Store> open_postgresql_store_to_read(const std::string& target) {
    auto store = connect(target);
    store->prepare(true);
    return store;
}

// Sets a database up for the roles in `init`, run as the admin. The schema comes first, in
// prepare()'s own transactions; the rest is one transaction in the order ownership, functions and
// indexes, views, grants. Later steps need the earlier ones: replacing a function takes its
// ownership, and the views are made by the functions. It may be run again on a database that is
// set up. The returned text tells what was done.
std::string init_postgresql_database(const std::string& target, const DatabaseInit& init) {
    auto store = connect(target);
    std::string done = store->prepare() ? fmt::format("{}: made the collect schema (version {})",
                                                      store->name(), collect_schema_version)
                                        : fmt::format("{}: the collect schema is there (version {})",
                                                      store->name(), collect_schema_version);
    PgConnection& db = store->connection();
    // An exception from here on destroys the store and with it the connection, and the server
    // drops the open transaction. So a refusal further down leaves neither grants nor changed
    // owners behind.
    db.exec("BEGIN");
    if (!init.collector.empty()) {
        // A schema a collector made itself is taken over: its tables and the
        // functions that run with their owner's rights become the admin's.
        PgResult theirs = db.exec(
            "SELECT format('ALTER TABLE public.%I OWNER TO CURRENT_USER', c.relname) "
            "FROM pg_class c WHERE c.relnamespace = 'public'::regnamespace "
            "AND c.relkind IN ('r', 'p') AND c.relowner <> "
            "(SELECT oid FROM pg_roles WHERE rolname = CURRENT_USER) "
            "AND (c.relname IN ('collect_schema', 'column_sets', 'set_columns', 'logs', 'gaps', "
            "'collect_retention', 'rollup_minutes', 'rollup_hours') "
            "OR c.relname ~ '^rows_[0-9]+(_[0-9]+)?(_p[0-9]{6})?$') "
            "UNION ALL SELECT format('ALTER FUNCTION %s OWNER TO CURRENT_USER', p.oid::regprocedure) "
            "FROM pg_proc p WHERE p.pronamespace = 'public'::regnamespace AND p.proname IN "
            "('collect_add_rows_table', 'collect_add_partition', 'collect_drop_before', "
            "'collect_drop_rollups_before', 'collect_make_views', 'collect_value_sql', 'collect_word_and', 'collect_word_shift', "
            "'round', 'date', 'unixepoch') "
            "AND p.proowner <> (SELECT oid FROM pg_roles WHERE rolname = CURRENT_USER) "
            "UNION ALL SELECT format('ALTER OPERATOR %s OWNER TO CURRENT_USER', "
            "o.oid::regoperator) FROM pg_operator o WHERE o.oprnamespace = "
            "'public'::regnamespace AND o.oprname IN ('&', '>>') AND o.oprleft = "
            "'float8'::regtype AND o.oprright = 'int4'::regtype "
            "AND o.oprowner <> (SELECT oid FROM pg_roles WHERE rolname = CURRENT_USER)");
        for (int k = 0; k < theirs.rows(); ++k) {
            db.exec(std::string(theirs.text(k, 0)));
        }
    }
    // Views a collector made (an earlier snaplog let it) become the admin's,
    // to be made anew below from the admin's SQL.
    PgResult views = db.exec(
        "SELECT format('ALTER VIEW public.%I OWNER TO CURRENT_USER', c.relname) FROM pg_class c "
        "WHERE c.relnamespace = 'public'::regnamespace AND c.relkind = 'v' AND c.relowner <> "
        "(SELECT oid FROM pg_roles WHERE rolname = CURRENT_USER) "
        "AND (c.relname IN ('tag_values', 'tag_minutes', 'tag_hours') "
        "OR c.relname ~ '^set_[0-9]+(_[0-9]+)?_values$')");
    // Ownership has to change before remake_views(), since a view can be replaced or dropped just
    // by its owner.
    for (int k = 0; k < views.rows(); ++k) {
        db.exec(std::string(views.text(k, 0)));
    }
    // After the change of owners, as CREATE OR REPLACE on another role's function is refused, and
    // before remake_views(), which calls these functions.
    db.exec(postgresql_definer_sql()); // brought up to date
    db.exec(postgresql_identity_keys_sql());
    store->remake_views();
    if (!init.collector.empty()) {
        db.exec(postgresql_grants_sql(init.collector));
        // Covers rows tables that exist already. The pattern takes rows_3 and rows_3_1 but not the
        // partition rows_3_p202401: inserting through the partitioned table checks the rights on
        // that table and not on its partitions.
        PgResult tables = db.exec(
            "SELECT format('GRANT SELECT, INSERT ON public.%I TO %I', c.relname, $1::text) "
            "FROM pg_class c WHERE c.relnamespace = 'public'::regnamespace "
            "AND c.relkind IN ('r', 'p') AND c.relname ~ '^rows_[0-9]+(_[0-9]+)?$'",
            {init.collector});
        for (int k = 0; k < tables.rows(); ++k) {
            db.exec(std::string(tables.text(k, 0)));
        }
        // A collector that may create in public could put there what the
        // views' readers or the admin's functions would run.
        if (db.exec("SELECT has_schema_privilege($1, 'public', 'CREATE')", {init.collector})
                .text(0, 0) == "t") {
            // The test comes after the grants, so that it sees the rights as they would be.
            // Throwing skips the COMMIT, which takes back the grants made above and makes "granted
            // nothing" true.
            throw StoreError(
                StoreError::Kind::fatal,
                fmt::format("{}: {} may still create in schema public (through PUBLIC or another "
                            "role), so it was granted nothing: take that away (REVOKE CREATE ON "
                            "SCHEMA public FROM PUBLIC, or from that role) and run this again",
                            store->name(), init.collector));
        }
        done += fmt::format("; granted {} what collecting needs", init.collector);
        // What it made in public while it could (an earlier snaplog let it
        // create there) stays its own: named, for the admin to judge.
        PgResult made = db.exec(
            "WITH r AS (SELECT oid FROM pg_roles WHERE rolname = $1) "
            "SELECT string_agg(what, ', ' ORDER BY what) FROM ("
            "SELECT p.oid::regprocedure::text AS what FROM pg_proc p "
            "WHERE p.pronamespace = 'public'::regnamespace AND p.proowner = (TABLE r) "
            "UNION ALL SELECT 'operator ' || o.oid::regoperator::text FROM pg_operator o "
            "WHERE o.oprnamespace = 'public'::regnamespace AND o.oprowner = (TABLE r) "
            "UNION ALL SELECT c.relname::text FROM pg_class c "
            "WHERE c.relnamespace = 'public'::regnamespace AND c.relowner = (TABLE r) "
            "AND c.relkind IN ('r', 'p', 'v', 'm', 'f', 'S') "
            "UNION ALL SELECT 'type ' || t.oid::regtype::text FROM pg_type t "
            "WHERE t.typnamespace = 'public'::regnamespace AND t.typowner = (TABLE r) "
            "AND t.typrelid = 0 AND t.typelem = 0) AS theirs",
            {init.collector});
        // string_agg over no rows gives NULL, so nothing is added to the message when the role
        // owns nothing in public.
        if (!made.is_null(0, 0)) {
            done += fmt::format("; {} still owns in public what it made there before: {} (drop "
                                "what is not yours)",
                                init.collector, made.text(0, 0));
        }
    }
    if (!init.reader.empty()) {
        db.exec(postgresql_read_grants_sql(init.reader));
        done += fmt::format("; granted {} reading", init.reader);
    }
    // The table is emptied first, so that it holds one limit however often this runs. Without the
    // option the limit set earlier stays. exact() keeps fractions of a day, such as 0.5.
    if (init.least_keep_days) {
        db.exec(fmt::format("DELETE FROM collect_retention; INSERT INTO collect_retention "
                            "VALUES ({})",
                            exact(*init.least_keep_days)));
        done += fmt::format("; collectors may drop rows older than {} days", *init.least_keep_days);
    }
    // Up to here other sessions saw none of the changes. The text in `done` is true from this
    // point on, so it is returned after the COMMIT.
    db.exec("COMMIT");
    return done;
}

} // namespace snaplog::cli
