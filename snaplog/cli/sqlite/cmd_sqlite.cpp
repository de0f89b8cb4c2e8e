// snaplog sqlite: the log into an SQLite database, and on later runs only the
// records added since. Tables:
//   header  one row: the header's fields, and its 120 bytes as stored
//   columns one row per column: position, address text, kind, SQL column name,
//           and as the tags show it: label, unit, type, bit, scale, offset,
//           decimals (brought up to date on every run)
//   records one row per record: record (its index), time, one column per
//           address, the values as stored
// and the view engineering: record, time, and one column per label with the
// value as the tags make it (bits, signed words, raw x scale + offset).
#include "commands.h"
#include "shared/exit_codes.h"
#include "shared/log_view.h"
#include "shared/output_target.h"
#include "shared/progress.h"
#include "shared/text.h"
#include "sqlite/sqlite_db.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <fmt/core.h>
#include <memory>
#include <snaplog/file_names.h>

namespace snaplog::cli {

namespace {

struct SqliteOptions {
    LogOptions view; // log, tags, raw
    std::filesystem::path database;
};

// The columns of the tags, added to a columns table that lacks them (one made
// before there were tags).
constexpr std::string_view tag_columns[][2] = {
    {"label", "TEXT"}, {"unit", "TEXT"},   {"type", "TEXT"},        {"bit", "INTEGER"},
    {"scale", "REAL"}, {"offset", "REAL"}, {"decimals", "INTEGER"},
};

// The SQL number of a double, exactly.
std::string sql_number(double v) {
    return fmt::format("{}", v); // the shortest text that reads back as v
}

// The engineering value of a view's column in SQL, from its stored value.
std::string engineering_sql(const ColumnView& v, const std::string& column) {
    std::string e = quote_identifier(column);
    switch (v.kind) {
    case ValueKind::bit:
        e = fmt::format("(({} >> {}) & 1)", e, v.bit);
        break;
    case ValueKind::word_signed:
        e = fmt::format("(CASE WHEN {0} >= 32768 THEN {0} - 65536 ELSE {0} END)", e);
        break;
    case ValueKind::word_unsigned:
    case ValueKind::floating:
        break;
    }
    if (!v.unscaled()) {
        e = fmt::format("({} * {} + {})", e, sql_number(v.scale), sql_number(v.offset));
    }
    if (v.decimals >= 0) {
        e = fmt::format("round({}, {})", e, v.decimals);
    }
    return e;
}

// Brings the tags in the columns table and the view engineering up to date.
void write_tags(Database& db, const ColumnViews& views, const std::vector<std::string>& names) {
    std::vector<std::string> have;
    Statement info = db.prepare("SELECT name FROM pragma_table_info('columns')");
    while (info.step()) {
        have.push_back(info.text(0));
    }
    for (const auto& [column, type] : tag_columns) {
        if (std::find(have.begin(), have.end(), column) == have.end()) {
            db.exec(fmt::format("ALTER TABLE columns ADD COLUMN {} {}", quote_identifier(column),
                                type));
        }
    }
    Statement update =
        db.prepare("UPDATE columns SET \"label\" = ?2, \"unit\" = ?3, \"type\" = ?4, "
                   "\"bit\" = ?5, \"scale\" = ?6, \"offset\" = ?7, "
                   "\"decimals\" = ?8 WHERE position = ?1");
    for (const ColumnView& v : views.columns) {
        update.bind(1, static_cast<std::int64_t>(v.index));
        update.bind(2, v.name);
        update.bind(3, v.unit);
        update.bind(4, kind_word(v.kind));
        if (v.kind == ValueKind::bit) {
            update.bind(5, std::int64_t{v.bit});
        } else {
            update.bind_null(5);
        }
        update.bind(6, v.scale);
        update.bind(7, v.offset);
        if (v.decimals >= 0) {
            update.bind(8, std::int64_t{v.decimals});
        } else {
            update.bind_null(8);
        }
        update.step();
        update.reset();
    }
    const std::vector<std::string> labels = unique_names(view_names(views), {"record", "time"});
    std::string view = "CREATE VIEW engineering AS SELECT record, time";
    for (std::size_t i = 0; i < views.columns.size(); ++i) {
        view += ", " + engineering_sql(views.columns[i], names[i]) + " AS " +
                quote_identifier(labels[i]);
    }
    db.exec("DROP VIEW IF EXISTS engineering");
    db.exec(view + " FROM records");
}

// The kind of a stored column: "float" or "word".
std::string_view stored_kind(const Column& c) {
    return kind_family(c.is_float() ? ValueKind::floating : ValueKind::word_unsigned);
}

void create_tables(Database& db, const Log& log, const std::vector<std::string>& names) {
    db.exec("CREATE TABLE header (identity TEXT NOT NULL, version INTEGER NOT NULL, "
            "status INTEGER NOT NULL, nitems INTEGER NOT NULL, ctime INTEGER NOT NULL, "
            "created TEXT NOT NULL, type INTEGER NOT NULL, datetime TEXT NOT NULL, "
            "bytes BLOB NOT NULL)");
    db.exec("CREATE TABLE columns (position INTEGER PRIMARY KEY, address TEXT NOT NULL, "
            "kind TEXT NOT NULL, name TEXT NOT NULL)");
    std::string records = "CREATE TABLE records (record INTEGER PRIMARY KEY, time INTEGER NOT NULL";
    for (std::size_t i = 0; i < names.size(); ++i) {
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
    header.bind_blob(9, h.bytes);
    header.step();

    Statement column = db.prepare("INSERT INTO columns VALUES (?1, ?2, ?3, ?4)");
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Column& c = log.columns()[i];
        column.bind(1, static_cast<std::int64_t>(i));
        column.bind(2, to_utf8(c.address()));
        column.bind(3, stored_kind(c));
        column.bind(4, names[i]);
        column.step();
        column.reset();
    }
}

[[noreturn]] void refuse(const std::string& db, const std::string& why) {
    throw CommandError(exit_failed, fmt::format("{}: {}; nothing was added", db, why));
}

// Whether the stored row (record, time, values...) holds this record.
bool row_matches(const Statement& row, const Record& r, const Log& log) {
    if (row.int64(1) != std::int64_t{r.time}) {
        return false;
    }
    for (std::size_t i = 0; i < r.values.size(); ++i) {
        const int at = static_cast<int>(i) + 2;
        const Value& v = r.values[i];
        if (!log.columns()[i].is_float()) {
            if (row.is_null(at) || row.int64(at) != v.word()) {
                return false;
            }
        } else if (std::isnan(v.as_float())) {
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
        if (i >= names.size() || columns.text(0) != to_utf8(log.columns()[i].address()) ||
            columns.text(1) != stored_kind(log.columns()[i]) || columns.text(2) != names[i]) {
            refuse(name, fmt::format("its column {} does not match the log's", i + 1));
        }
        ++i;
    }
    if (i != names.size()) {
        refuse(name, fmt::format("it has {} columns, the log {}", i, names.size()));
    }

    Statement last = db.prepare("SELECT max(record) FROM records");
    last.step();
    if (last.is_null(0)) {
        return 0;
    }
    const std::int64_t max = last.int64(0);
    const auto next = static_cast<std::uint64_t>(max) + 1;
    if (max < 0 || next > log.record_count()) {
        refuse(name, fmt::format("it holds records up to {}, the log only {}: the log was cut "
                                 "or made anew",
                                 max, log.record_count()));
    }
    Statement row = db.prepare("SELECT * FROM records WHERE record = ?1");
    row.bind(1, max);
    if (!row.step() || !row_matches(row, log.record(next - 1), log)) {
        refuse(name,
               fmt::format("its record {} differs from the log's: the log was made anew", max));
    }
    return next;
}

int run_sqlite(const SqliteOptions& options) {
    // A bad tag file ends the command before the database is opened.
    const LogView shown = LogView::open(options.view);
    const Log& log = shown.log();
    const ColumnViews& views = shown.views();
    refuse_writing_to_log(options.database, options.view.log);
    Database db(options.database);
    const std::vector<std::string> names = unique_names(address_names(log), {"record", "time"});

    // One transaction: a failure leaves the database as it was.
    db.exec("BEGIN IMMEDIATE");
    std::uint64_t next = 0;
    if (!db.has_table("header") && !db.has_table("columns") && !db.has_table("records")) {
        create_tables(db, log, names);
    } else {
        next = matching_start(db, log, names);
    }

    std::string insert = "INSERT INTO records VALUES (?1, ?2";
    for (std::size_t i = 0; i < names.size(); ++i) {
        insert += ", ?" + std::to_string(i + 3);
    }
    Statement add = db.prepare(insert + ")");
    const auto columns = log.columns();
    Progress progress(log.record_count() - next, nullptr);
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
                add.bind_null(at);
            } else {
                add.bind(at, static_cast<double>(v.as_float()));
            }
        }
        add.step();
        add.reset();
    }
    write_tags(db, views, names);
    db.exec("COMMIT");
    progress.finish();
    fmt::print("{}: {} new records, {} in all\n", db.name(), log.record_count() - next,
               log.record_count());
    return exit_ok;
}

} // namespace

void add_sqlite_command(CLI::App& app, Command& command) {
    auto options = std::make_shared<SqliteOptions>();
    CLI::App& cmd = add_log_command(
        app, command, "sqlite",
        "Into an SQLite database (tables header, columns, records with the stored "
        "values; the view engineering with the tags applied); run again on a grown log "
        "to add only the new records",
        options->view.log, [options] { return run_sqlite(*options); });
    add_path_argument(cmd, "DB", options->database, "The database, made when missing")->required();
    add_tag_options(cmd, options->view);
}

} // namespace snaplog::cli
