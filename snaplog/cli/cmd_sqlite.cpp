// snaplog sqlite: the log into an SQLite database, and on later runs only the
// records added since. Tables:
//   header  one row: the header's fields, and its 120 bytes as stored
//   columns one row per column: position, address text, kind, SQL column name
//   records one row per record: record (its index), time, one column per address
#include "commands.h"
#include "exit_codes.h"
#include "progress.h"
#include "sqlite_db.h"
#include "text.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <fmt/core.h>
#include <memory>

namespace snaplog::cli {

namespace {

// Copies a log into an SQLite database and, on later runs, appends what is new. run_sqlite opens
// one transaction and either creates the tables or has matching_start prove that the database
// belongs to this log and say where to go on. Then it inserts the remaining records and commits.
// The layout made by create_tables, the insert and the comparison in row_matches depend on each
// other and must be changed together.
struct SqliteOptions {
    std::filesystem::path log;
    std::filesystem::path database;
};

// These words are stored in the columns table and compared on later runs, so changing one makes
// existing databases fail to match.
const char* kind_name(const Column& c) {
    return c.is_float() ? "float" : "word";
}

// Expects none of the three tables to exist and runs inside the caller's transaction. The names
// must be in the order of the log's columns, one for each.
void create_tables(Database& db, const Log& log, const std::vector<std::string>& names) {
    db.exec("CREATE TABLE header (identity TEXT NOT NULL, version INTEGER NOT NULL, "
            "status INTEGER NOT NULL, nitems INTEGER NOT NULL, ctime INTEGER NOT NULL, "
            "created TEXT NOT NULL, type INTEGER NOT NULL, datetime TEXT NOT NULL, "
            "bytes BLOB NOT NULL)");
    db.exec("CREATE TABLE columns (position INTEGER PRIMARY KEY, address TEXT NOT NULL, "
            "kind TEXT NOT NULL, name TEXT NOT NULL)");
    std::string records = "CREATE TABLE records (record INTEGER PRIMARY KEY, time INTEGER NOT NULL";
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Column names can't be bound as parameters, so they become part of the SQL text and have
        // to be quoted.
        records += ", " + quote_identifier(names[i]) +
                   (log.columns()[i].is_float() ? " REAL" : " INTEGER");
    }
    db.exec(records + ")");

    const Header& h = log.header();
    Statement header = db.prepare("INSERT INTO header VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    header.bind(1, to_utf8(std::string_view(h.identity.data(), h.identity.size())));
    header.bind(2, std::int64_t{h.version});
    header.bind(3, std::int64_t{h.status});
    header.bind(4, std::int64_t{h.nitems});
    header.bind(5, std::int64_t{h.ctime});
    header.bind(6, format_utc(h.ctime));
    header.bind(7, std::int64_t{h.type});
    header.bind(8, to_utf8(log.time_heading()));
    // Stored whole, because matching_start recognises the log by comparing these bytes.
    header.bind_blob(9, h.bytes);
    header.step();

    Statement column = db.prepare("INSERT INTO columns VALUES (?1, ?2, ?3, ?4)");
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Column& c = log.columns()[i];
        // Positions count from 0; later runs read the columns back in this order.
        column.bind(1, static_cast<std::int64_t>(i));
        column.bind(2, to_utf8(c.address()));
        column.bind(3, std::string_view(kind_name(c)));
        column.bind(4, names[i]);
        column.step();
        // A stepped statement must be reset before it can be bound and run for the next column.
        column.reset();
    }
}

// Doesn't return. It is thrown before the commit, which is what makes "nothing was added" true.
[[noreturn]] void refuse(const std::string& db, const std::string& why) {
    throw CommandError(exit_failed, fmt::format("{}: {}; nothing was added", db, why));
}

// Whether the stored row (record, time, values...) holds this record.
bool row_matches(const Statement& row, const Record& r, const Log& log) {
    if (row.int64(1) != std::int64_t{r.time}) {
        return false;
    }
    for (std::size_t i = 0; i < r.values.size(); ++i) {
        // Result columns count from 0 and start with record and time, so value 0 is at 2.
        const int at = static_cast<int>(i) + 2;
        const Value& v = r.values[i];
        if (!log.columns()[i].is_float()) {
            // A word is never stored as NULL, so a NULL here can't be this record.
            if (row.is_null(at) || row.int64(at) != v.word()) {
                return false;
            }
        } else if (std::isnan(v.as_float())) {
            // NaN is stored as NULL, so the two match only each other. Comparing the numbers would
            // not do, since NaN is unequal even to itself.
            if (!row.is_null(at)) {
                return false;
            }
        } else if (row.is_null(at) || static_cast<float>(row.real(at)) != v.as_float()) {
            return false;
        }
    }
    return true;
}

// Checks that the database holds this log's header, columns and a beginning of
// its records; returns the index of the first record still to add.
std::uint64_t matching_start(Database& db, const Log& log, const std::vector<std::string>& names) {
    const std::string& name = db.name();
    // All three are needed. One or two of them alone are refused, not filled up.
    if (!db.has_table("header") || !db.has_table("columns") || !db.has_table("records")) {
        refuse(name, "it has tables that snaplog did not make (header, columns and records "
                     "belong together)");
    }
    Statement header = db.prepare("SELECT bytes, ctime, nitems FROM header");
    if (!header.step()) {
        refuse(name, "its header table is empty");
    }
    const std::string stored = header.blob(0);
    const auto& bytes = log.header().bytes;
    // Compares the raw header byte for byte; the creation time and column count are read only for
    // the message.
    if (stored != std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
        refuse(name,
               fmt::format("it holds another log (created {}, {} columns), not this one "
                           "(created {}, {} columns)",
                           format_utc(static_cast<std::uint32_t>(header.int64(1))), header.int64(2),
                           format_utc(log.header().ctime), log.columns().size()));
    }

    Statement columns = db.prepare("SELECT address, kind, name FROM columns ORDER BY position");
    std::size_t i = 0;
    while (columns.step()) {
        // The size is tested first, so a database with more columns than the log is refused before
        // the log is indexed past its end.
        if (i >= names.size() || columns.text(0) != to_utf8(log.columns()[i].address()) ||
            columns.text(1) != kind_name(log.columns()[i]) || columns.text(2) != names[i]) {
            refuse(name, fmt::format("its column {} does not match the log's", i + 1));
        }
        ++i;
    }
    // The loop can't notice that the database has too few columns; this does.
    if (i != names.size()) {
        refuse(name, fmt::format("it has {} columns, the log {}", i, names.size()));
    }

    Statement last = db.prepare("SELECT max(record) FROM records");
    last.step();
    // max over an empty table still gives one row, holding NULL. Tables without records are in
    // order, and the copy starts at record 0.
    if (last.is_null(0)) {
        return 0;
    }
    const std::int64_t max = last.int64(0);
    // The highest index plus one is also the number of records expected: with 41 stored, the next
    // is 42, and the log must have at least 42 records.
    const auto next = static_cast<std::uint64_t>(max) + 1;
    if (max < 0 || next > log.record_count()) {
        refuse(name, fmt::format("it holds records up to {}, the log only {}: the log was cut "
                                 "or made anew",
                                 max, log.record_count()));
    }
    // The last stored record stands for all before it; those aren't read again. The star gives
    // record, time and values in table order, as row_matches expects.
    Statement row = db.prepare("SELECT * FROM records WHERE record = ?1");
    row.bind(1, max);
    if (!row.step() || !row_matches(row, log.record(next - 1), log)) {
        refuse(name,
               fmt::format("its record {} differs from the log's: the log was made anew", max));
    }
    return next;
}

int run_sqlite(const SqliteOptions& options) {
    const Log log = open_for_export(options.log);
    std::error_code ec;
    // Asked before the database is opened. On a first run the file doesn't exist yet; the error
    // then lands in ec and the answer is false, so the run goes on.
    if (std::filesystem::equivalent(options.database, options.log, ec)) {
        throw CommandError(exit_usage,
                           fmt::format("{} is the log itself: snaplog never writes to its input",
                                       options.database.string()));
    }
    Database db(options.database);
    // The two fixed columns of the records table are passed along so that no column of the log
    // ends up with their names.
    const std::vector<std::string> names = unique_names(log, {"record", "time"});

    // One transaction: a failure leaves the database as it was.
    db.exec("BEGIN IMMEDIATE");
    std::uint64_t next = 0;
    // Only a database with none of the tables counts as new. With some of them present,
    // matching_start refuses.
    if (!db.has_table("header") && !db.has_table("columns") && !db.has_table("records")) {
        create_tables(db, log, names);
    } else {
        next = matching_start(db, log, names);
    }

    std::string insert = "INSERT INTO records VALUES (?1, ?2";
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Parameters count from 1, and record and time take the first two, so value 0 is ?3. That
        // is one more than its place in a result row.
        insert += ", ?" + std::to_string(i + 3);
    }
    Statement add = db.prepare(insert + ")");
    const auto columns = log.columns();
    // Counts only the records to add, so a later run starts from zero as well.
    Progress progress(log.record_count() - next, nullptr);
    // Starts at the first missing record. If the log hasn't grown, the loop below does nothing and
    // the run still succeeds.
    RecordCursor cursor = log.records(next);
    while (const auto r = cursor.next()) {
        progress.update(r->index() - next);
        add.bind(1, static_cast<std::int64_t>(r->index()));
        add.bind(2, std::int64_t{r->time()});
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const int at = static_cast<int>(i) + 3;
            const Value v = r->value(i);
            if (!v.is_float()) {
                add.bind(at, std::int64_t{v.word()});
            } else if (std::isnan(v.as_float())) {
                // Bound as NULL on purpose, which is the form row_matches looks for on the next
                // run.
                add.bind_null(at);
            } else {
                add.bind(at, static_cast<double>(v.as_float()));
            }
        }
        add.step();
        add.reset();
    }
    // Nothing is kept until here; an exception earlier in the loop leaves the transaction
    // uncommitted.
    db.exec("COMMIT");
    progress.finish();
    fmt::print("{}: {} new records, {} in all\n", db.name(), log.record_count() - next,
               log.record_count());
    return exit_ok;
}

} // namespace

// Parsing only puts the work into command, to be run later by the caller. The shared options live
// on in that stored call.
void add_sqlite_command(CLI::App& app, Command& command) {
    auto options = std::make_shared<SqliteOptions>();
    auto* cmd = app.add_subcommand(
        "sqlite", "Into an SQLite database (tables header, columns, records); run again on a "
                  "grown log to add only the new records");
    add_log_argument(*cmd, options->log);
    cmd->add_option("DB", options->database, "The database, made when missing")
        ->required()
        ->type_name("");
    cmd->callback([options, &command] { command = [options] { return run_sqlite(*options); }; });
}

} // namespace snaplog::cli
