// snaplog sqlite: the log into an SQLite database, and on later runs only the
// records added since. Tables:
//   header  one row: the header's fields, and its 120 bytes as stored
//   columns one row per column: position, address text, kind, SQL column name,
//           and as the tags show it: label, unit, type, bit, scale, offset,
//           decimals (brought up to date on every run)
//   records one row per record: record (its index), time, one column per
//           address, each the log's 32 bits exactly as an INTEGER (0 to
//           4294967295; a float's bits too, so NaN payloads and -0.0 stay)
//   float_values  one row per record of a log with float columns: record,
//           then one column per float column with its value (float_value():
//           the double of the float's shortest text; NULL for a NaN; -0.0
//           stays), which the view reads
// and the view engineering: record, time, and one column per label with the
// value as the tags make it (bits, signed words, floats, raw x scale + offset,
// rounded to the decimals by the exports' rule). The layout's version is the
// database's user_version; a database of layout 0 (floats as REAL) has its
// records made anew from the log, one of layout 2 (float_scales, a float's
// exact binary value) gets its float_values from its records' bits.
#include "commands.h"
#include "shared/exit_codes.h"
#include "shared/log_view.h"
#include "shared/output_target.h"
#include "shared/progress.h"
#include "shared/text.h"
#include "store/column_tags.h"
#include "store/sqlite_db.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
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

// The layout this code makes, as the database's user_version: 3 keeps every
// column's 32 bits as an INTEGER and the floats' values in float_values. 2
// had float_scales instead, 0 kept floats as REAL.
constexpr std::int64_t layout_version = 3;

// The names of the float columns.
std::vector<std::string> float_names(const Log& log, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (log.columns()[i].is_float()) {
            out.push_back(names[i]);
        }
    }
    return out;
}

// The table float_values for the float columns `floats` (none: no table).
// Its columns have no type: REAL affinity would keep -0.0 as the integer 0.
void create_float_values(Database& db, const std::vector<std::string>& floats) {
    db.exec("DROP TABLE IF EXISTS float_values");
    db.exec("DROP TABLE IF EXISTS float_scales");
    if (floats.empty()) {
        return;
    }
    std::string sql = "CREATE TABLE float_values (record INTEGER PRIMARY KEY";
    for (const std::string& name : floats) {
        sql += ", " + quote_identifier(name);
    }
    db.exec(sql + ")");
}

// The engineering value of a view's column in SQL, from its stored bits,
// before rounding: the same steps, in the same double arithmetic, as
// ColumnView::value().
std::string engineering_sql(const ColumnView& v, const std::string& column) {
    const std::string bits = "records." + quote_identifier(column);
    std::string e;
    switch (v.kind) {
    case ValueKind::bit:
        e = fmt::format("(({} >> {}) & 1)", bits, v.bit);
        break;
    case ValueKind::word_signed:
        e = fmt::format("(CASE WHEN ({0} & 65535) >= 32768 THEN ({0} & 65535) - 65536 ELSE "
                        "({0} & 65535) END)",
                        bits);
        break;
    case ValueKind::word_unsigned:
        e = fmt::format("({} & 65535)", bits);
        break;
    case ValueKind::floating:
        e = "float_values." + quote_identifier(column);
        break;
    }
    if (!v.unscaled()) {
        e = fmt::format("({} * {} + {})", e, sql_number(v.scale), sql_number(v.offset));
        if (v.decimals < 0 && v.kind != ValueKind::floating) {
            e = shown_value_sql(e); // as the exports show it
        }
    }
    return e;
}

// The view engineering: an inner select computes each column's value once
// (c0, c1, ...), the outer one rounds those with decimals by the exports' rule.
std::string view_sql(const ColumnViews& views, const std::vector<std::string>& names) {
    const std::vector<std::string> labels = unique_names(view_names(views), {"record", "time"});
    std::string outer = "CREATE VIEW engineering AS SELECT record, time";
    std::string inner = "SELECT record, records.time AS time";
    for (std::size_t i = 0; i < views.columns.size(); ++i) {
        const ColumnView& v = views.columns[i];
        const std::string value = "c" + std::to_string(i);
        inner += ", " + engineering_sql(v, names[i]) + " AS " + value;
        outer += ", " +
                 (v.decimals >= 0 ? rounding_sql(value, v.decimals, v.offset) : value) +
                 " AS " + quote_identifier(labels[i]);
    }
    bool floats = false;
    for (const ColumnView& v : views.columns) {
        floats = floats || v.kind == ValueKind::floating;
    }
    return outer + " FROM (" + inner + " FROM records" +
           (floats ? " LEFT JOIN float_values USING (record)" : "") + ")";
}

// Brings the tags in the columns table and the view engineering up to date,
// writing only what differs: tags and view as they were leave every page of
// the file as it was.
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
                   "\"decimals\" = ?8 WHERE position = ?1 AND NOT (\"label\" IS ?2 AND "
                   "\"unit\" IS ?3 AND \"type\" IS ?4 AND \"bit\" IS ?5 AND \"scale\" IS ?6 AND "
                   "\"offset\" IS ?7 AND \"decimals\" IS ?8)");
    for (const ColumnView& v : views.columns) {
        update.bind(1, static_cast<std::int64_t>(v.index));
        bind_tag(update, 2, stored_tag(v));
        update.step();
        update.reset();
    }
    const std::string view = view_sql(views, names);
    Statement stored =
        db.prepare("SELECT sql FROM sqlite_schema WHERE type = 'view' AND name = 'engineering'");
    if (!stored.step() || stored.text(0) != view) {
        db.exec("DROP VIEW IF EXISTS engineering");
        db.exec(view);
    }
}

// The records table, every column the log's 32 bits as an INTEGER, and the
// table of the floats' values; the layout's version.
void create_records(Database& db, const std::vector<std::string>& names,
                    const std::vector<std::string>& floats) {
    std::string records = "CREATE TABLE records (record INTEGER PRIMARY KEY, time INTEGER NOT NULL";
    for (const std::string& name : names) {
        records += ", " + quote_identifier(name) + " INTEGER NOT NULL";
    }
    db.exec(records + ")");
    create_float_values(db, floats);
    db.exec(fmt::format("PRAGMA user_version = {}", layout_version));
}

// Layout 2 to 3: the values of the floats the records hold, from their bits.
void add_float_values(Database& db, const std::vector<std::string>& floats) {
    create_float_values(db, floats);
    if (!floats.empty()) {
        db.define_function("snaplog_float_value", [](double bits) {
            return float_value(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
        });
        std::string sql = "INSERT INTO float_values SELECT record";
        for (const std::string& name : floats) {
            sql += ", snaplog_float_value(" + quote_identifier(name) + ")";
        }
        db.exec(sql + " FROM records");
    }
    db.exec(fmt::format("PRAGMA user_version = {}", layout_version));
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
    create_records(db, names, float_names(log, names));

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
        column.bind(2, utf8_or_latin1(c.address()));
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
bool row_matches(const Statement& row, const Record& r) {
    if (row.int64(1) != std::int64_t{r.time}) {
        return false;
    }
    for (std::size_t i = 0; i < r.values.size(); ++i) {
        const int at = static_cast<int>(i) + 2;
        if (row.is_null(at) || row.int64(at) != std::int64_t{r.values[i].raw}) {
            return false;
        }
    }
    return true;
}

// Where a run goes on in a database that snaplog made.
struct Start {
    std::uint64_t next = 0;  // the first record still to add
    bool old_layout = false; // its records are of layout 0: make them anew
    bool no_float_values = false; // layout 2: add float_values
};

// Checks that the database holds this log's header, columns and a beginning of
// its records; returns where to go on. Throws CommandError (refuse()) for a
// database of another log, a cut or remade log, or a newer layout.
Start matching_start(Database& db, const Log& log, const std::vector<std::string>& names) {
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
        if (i >= names.size() || columns.text(0) != utf8_or_latin1(log.columns()[i].address()) ||
            columns.text(1) != stored_kind(log.columns()[i]) || columns.text(2) != names[i]) {
            refuse(name, fmt::format("its column {} does not match the log's", i + 1));
        }
        ++i;
    }
    if (i != names.size()) {
        refuse(name, fmt::format("it has {} columns, the log {}", i, names.size()));
    }

    Statement version = db.prepare("PRAGMA user_version");
    version.step();
    const std::int64_t layout = version.int64(0);
    if (layout > layout_version) {
        refuse(name, fmt::format("it was made by a newer snaplog (layout {}, this one makes {}): "
                                 "use that snaplog, or name another database",
                                 layout, layout_version));
    }
    const bool old_layout = layout < 2;

    Statement last = db.prepare("SELECT max(record) FROM records");
    last.step();
    const std::int64_t max = last.is_null(0) ? -1 : last.int64(0);
    const auto next = static_cast<std::uint64_t>(max + 1);
    if (max < -1 || next > log.record_count()) {
        refuse(name, fmt::format("it holds records up to {}, the log only {}: the log was cut "
                                 "or made anew",
                                 max, log.record_count()));
    }
    if (old_layout) {
        return {next, true};
    }
    if (next > 0) {
        Statement row = db.prepare("SELECT * FROM records WHERE record = ?1");
        row.bind(1, max);
        if (!row.step() || !row_matches(row, log.record(next - 1))) {
            refuse(name,
                   fmt::format("its record {} differs from the log's: the log was made anew", max));
        }
    }
    return {next, false, layout < layout_version};
}

// Makes the records of a database of the layout before (floats as REAL, a NaN
// as NULL) anew, with the log's bits, from the log, which holds every one of
// them; `held` is how many it held.
void remake_records(Database& db, const std::vector<std::string>& names,
                    const std::vector<std::string>& floats, std::uint64_t held) {
    db.exec("DROP VIEW IF EXISTS engineering");
    db.exec("DROP TABLE records");
    create_records(db, names, floats);
    fmt::print(stderr,
               "snaplog: {}: made by an older snaplog, which kept floats as REAL; its {} "
               "records are made anew from the log with their exact bits\n",
               db.name(), held);
}

int run_sqlite(const SqliteOptions& options) {
    // A bad tag file ends the command before the database is opened.
    const LogView shown = LogView::open(options.view);
    const Log& log = shown.log();
    const ColumnViews& views = shown.views();
    refuse_writing_to_log(options.database, options.view.log);
    refuse_overwriting_a_log(options.database, false, false);
    Database db(options.database);
    const std::vector<std::string> names = unique_names(address_names(log), {"record", "time"});

    // One transaction: a failure leaves the database as it was.
    db.exec("BEGIN IMMEDIATE");
    std::uint64_t next = 0;
    if (!db.has_table("header") && !db.has_table("columns") && !db.has_table("records")) {
        create_tables(db, log, names);
    } else {
        const Start start = matching_start(db, log, names);
        if (start.old_layout) {
            remake_records(db, names, float_names(log, names), start.next);
        } else {
            next = start.next;
            if (start.no_float_values) {
                add_float_values(db, float_names(log, names));
            }
        }
    }

    std::string insert = "INSERT INTO records VALUES (?1, ?2";
    for (std::size_t i = 0; i < names.size(); ++i) {
        insert += ", ?" + std::to_string(i + 3);
    }
    Statement add = db.prepare(insert + ")");
    // The floats' values, in a row of their own beside each record's.
    const std::size_t floats = float_names(log, names).size();
    std::string insert_values = "INSERT INTO float_values VALUES (?1";
    for (std::size_t i = 0; i < floats; ++i) {
        insert_values += ", ?" + std::to_string(i + 2);
    }
    std::unique_ptr<Statement> add_values;
    if (floats > 0) {
        add_values = db.prepare_kept(insert_values + ")");
    }
    const std::size_t columns = log.columns().size();
    Progress progress(log.record_count() - next, nullptr);
    RecordCursor cursor = log.records(next);
    while (const auto r = cursor.next()) {
        progress.update(r->index() - next);
        add.bind(1, static_cast<std::int64_t>(r->index()));
        add.bind(2, std::int64_t{r->time()});
        int at = 2;
        for (std::size_t i = 0; i < columns; ++i) {
            add.bind(static_cast<int>(i) + 3, std::int64_t{r->raw(i)});
            if (log.columns()[i].is_float()) {
                const float f = std::bit_cast<float>(r->raw(i));
                if (std::isnan(f)) {
                    add_values->bind_null(at++);
                } else {
                    add_values->bind(at++, float_value(f));
                }
            }
        }
        add.step();
        add.reset();
        if (add_values) {
            add_values->bind(1, static_cast<std::int64_t>(r->index()));
            add_values->step();
            add_values->reset();
        }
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
    add_path_option(cmd, "DB", options->database, "The database, made when missing")->required();
    add_tag_options(cmd, options->view);
}

} // namespace snaplog::cli
