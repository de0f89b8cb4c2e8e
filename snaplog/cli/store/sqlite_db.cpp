// SQLite statements and transactions, each failure a CommandError.
#include "store/sqlite_db.h"

#include "shared/exit_codes.h"
#include "shared/text.h"

#include <sqlite3.h>
#include <snaplog/file_names.h>

namespace snaplog::cli {

// Runs SQL through two owners, one of a connection and one of a prepared statement. A statement is
// prepared, bound, stepped while rows come, and reset before it is bound again. Failure texts come
// from the connection, which its statements share, so they are fetched before another call can
// replace them.
std::string quote_identifier(std::string_view name) {
    return double_quoted(name);
}

Statement::Statement(sqlite3* db, std::string_view sql, std::string context)
    : db_(db), context_(std::move(context)) {
    // The length is passed, so `sql` needs no terminating zero. With no tail pointer asked for,
    // text after the first statement is ignored; exec_script() is for several.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
        fail();
    }
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

void Statement::fail() const {
    throw DatabaseError(context_ + ": " + sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
}

// Parameters count from 1, while result columns count from 0. SQLite refuses a bind on a statement
// that was stepped and not yet reset.
void Statement::bind(int i, std::int64_t v) {
    if (sqlite3_bind_int64(stmt_, i, v) != SQLITE_OK) {
        fail();
    }
}

void Statement::bind(int i, double v) {
    if (sqlite3_bind_double(stmt_, i, v) != SQLITE_OK) {
        fail();
    }
}

void Statement::bind(int i, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a caller may bind a temporary string.
    if (sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK) {
        fail();
    }
}

void Statement::bind_blob(int i, std::span<const unsigned char> bytes) {
    if (sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        fail();
    }
}

void Statement::bind_null(int i) {
    if (sqlite3_bind_null(stmt_, i) != SQLITE_OK) {
        fail();
    }
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    fail();
}

void Statement::reset() {
    // The result is not checked because it repeats the last step's error, which step() has already
    // thrown.
    sqlite3_reset(stmt_);
}

int Statement::column_count() const {
    return sqlite3_column_count(stmt_);
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::int64(int column) const {
    // A NULL reads as 0 here, so where the two differ the caller asks is_null() first.
    return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const {
    return sqlite3_column_double(stmt_, column);
}

std::string Statement::text(int column) const {
    // The text is fetched before its length, since a conversion to UTF-8 can change the byte
    // count. The copy is needed because the pointer lasts only until the next step or reset.
    const auto* p = sqlite3_column_text(stmt_, column);
    const int n = sqlite3_column_bytes(stmt_, column);
    return p == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::string Statement::blob(int column) const {
    const void* p = sqlite3_column_blob(stmt_, column);
    const int n = sqlite3_column_bytes(stmt_, column);
    return p == nullptr ? std::string()
                        : std::string(static_cast<const char*>(p), static_cast<std::size_t>(n));
}

Database::Database(const std::filesystem::path& path, int busy_ms, bool read_only)
    : name_(path_text(path)) {
    // SQLite takes the name as UTF-8 text on every platform (wide calls on Windows).
    // A connection is used by one thread at a time, so SQLite need not lock
    // it in every call (a bind or a step each took a mutex).
    const int rc = sqlite3_open_v2(name_.c_str(), &db_,
                                   (read_only ? SQLITE_OPEN_READONLY
                                              : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                                       SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle, which holds the message and must be closed here:
        // the destructor does not run when a constructor throws.
        const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        throw DatabaseError("cannot open " + name_ + ": " + why, rc);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busy_ms); // another program may be reading it
}

Database::~Database() {
    // sqlite3_close refuses while statements are left, so SqliteStore declares its Database before
    // the statements it keeps, which are then destroyed first.
    sqlite3_close(db_);
}

void Database::exec(std::string_view sql) {
    Statement s(db_, sql, name_);
    while (s.step()) {
    }
}

void Database::exec_script(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The text is copied before sqlite3_free releases it.
        const std::string why = error != nullptr ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw DatabaseError(name_ + ": " + why, sqlite3_extended_errcode(db_));
    }
}

std::int64_t Database::last_insert_rowid() {
    return sqlite3_last_insert_rowid(db_);
}

std::int64_t Database::changes() {
    return sqlite3_changes64(db_);
}

bool Database::in_transaction() {
    // Autocommit is off between BEGIN and its end, and SQLite may end a transaction itself, as
    // INSERT OR ROLLBACK does.
    return sqlite3_get_autocommit(db_) == 0;
}

bool Database::has_table(std::string_view name) {
    Statement s(db_, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1", name_);
    s.bind(1, name);
    return s.step();
}

void Database::define_function(const char* name, double (*f)(double)) {
    // A lambda without captures converts to the C callback type, so `f` travels as the user data.
    const auto call = [](sqlite3_context* context, int, sqlite3_value** args) {
        if (sqlite3_value_type(args[0]) == SQLITE_NULL) {
            sqlite3_result_null(context);
            return;
        }
        const auto fn = reinterpret_cast<double (*)(double)>(sqlite3_user_data(context));
        sqlite3_result_double(context, fn(sqlite3_value_double(args[0])));
    };
    // The argument count of 1 guarantees args[0]; SQLITE_DETERMINISTIC requires `f` to give equal
    // results for equal inputs.
    if (sqlite3_create_function(db_, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                reinterpret_cast<void*>(f), call, nullptr, nullptr) != SQLITE_OK) {
        throw DatabaseError(name_ + ": " + sqlite3_errmsg(db_),
                            sqlite3_extended_errcode(db_));
    }
}

} // namespace snaplog::cli
