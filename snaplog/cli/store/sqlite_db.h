// A thin owner of SQLite's C handles; every failure becomes a DatabaseError,
// a CommandError that keeps SQLite's result code.
#pragma once

#include "shared/exit_codes.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace snaplog::cli {

// A failure of SQLite: the message, and SQLite's extended result code.
class DatabaseError : public CommandError {
public:
    DatabaseError(const std::string& message, int code)
        : CommandError(exit_failed, message), code_(code) {}
    // SQLite's extended result code (SQLITE_BUSY, SQLITE_FULL, ...).
    int code() const noexcept { return code_; }

private:
    int code_;
};

// "name" with inner quotes doubled: an SQL identifier for any text.
std::string quote_identifier(std::string_view name);

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql, std::string context);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int i, std::int64_t v);
    void bind(int i, double v);
    void bind(int i, std::string_view text);
    void bind_blob(int i, std::span<const unsigned char> bytes);
    void bind_null(int i);
    // One step: true when a row came back, false when the statement is done.
    bool step();
    // Makes the statement ready to run again; the values bound stay until
    // they are bound again (every caller binds every parameter).
    void reset();
    // The columns of a result row.
    int column_count() const;

    bool is_null(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::string blob(int column) const;

private:
    [[noreturn]] void fail() const;
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    std::string context_;
};

class Database {
public:
    // Opens the database, making it when it does not exist; with `read_only`
    // opens an existing one to read only (it takes no write lock, so it never
    // holds up a writer). A statement waits up to `busy_ms` for a lock another
    // connection holds. The connection and its statements are used by one
    // thread at a time.
    explicit Database(const std::filesystem::path& path, int busy_ms = 5000,
                      bool read_only = false);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(std::string_view sql);
    // Runs every statement of `sql`, one after the other.
    void exec_script(const std::string& sql);
    // The rowid of the last row inserted.
    std::int64_t last_insert_rowid();
    // The rows changed by the last statement.
    std::int64_t changes();
    // True while a transaction is open.
    bool in_transaction();
    Statement prepare(std::string_view sql) { return Statement(db_, sql, name_); }
    // The same, for a statement that outlives a scope.
    std::unique_ptr<Statement> prepare_kept(std::string_view sql) {
        return std::make_unique<Statement>(db_, sql, name_);
    }
    bool has_table(std::string_view name);
    // Defines the SQL function `name`(x) of this connection: f of a number,
    // NULL of a NULL.
    void define_function(const char* name, double (*f)(double));
    const std::string& name() const noexcept { return name_; }

private:
    sqlite3* db_ = nullptr;
    std::string name_;
};

} // namespace snaplog::cli
