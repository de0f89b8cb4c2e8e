// A thin owner of SQLite's C handles; every failure becomes a CommandError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace snaplog::cli {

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
    void reset();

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
    // Opens the database, making it when it does not exist.
    explicit Database(const std::filesystem::path& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(std::string_view sql);
    Statement prepare(std::string_view sql) { return Statement(db_, sql, name_); }
    bool has_table(std::string_view name);
    const std::string& name() const noexcept { return name_; }

private:
    sqlite3* db_ = nullptr;
    std::string name_;
};

} // namespace snaplog::cli
