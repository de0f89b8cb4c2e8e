// Reading an SQLite database back in the snaplog tests.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace snaplog::test {

// Every row of a query, each as its values' texts joined by '|' ("NULL" for
// null); nullopt with `why` when the database cannot be opened or the query
// cannot be prepared (a table not there).
inline std::optional<std::vector<std::string>> try_query(const std::filesystem::path& db,
                                                         const std::string& sql, std::string& why) {
    sqlite3* handle = nullptr;
    const int opened = sqlite3_open_v2(db.string().c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(handle, sqlite3_close);
    sqlite3_stmt* stmt = nullptr;
    if (opened != SQLITE_OK || sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        why = sql + ": " + (handle != nullptr ? sqlite3_errmsg(handle) : "cannot open " + db.string());
        return std::nullopt;
    }
    std::vector<std::string> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const auto* text = sqlite3_column_text(stmt, i);
            row += (i > 0 ? "|" : "") +
                   (text == nullptr ? std::string("NULL") : reinterpret_cast<const char*>(text));
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    return rows;
}

// The rows of a query (as try_query) on a database that is done; a test
// failure, and no rows, when it cannot be run.
inline std::vector<std::string> query(const std::filesystem::path& db, const std::string& sql) {
    std::string why;
    auto rows = try_query(db, sql, why);
    if (!rows) {
        ADD_FAILURE() << why;
        return {};
    }
    return *rows;
}

// The one row of a query on a database that another program is still
// making, for a test that polls it: "" while the database or the query's
// tables are not there yet, "(N rows)" for another number of rows.
inline std::string one_when_there(const std::filesystem::path& db, const std::string& sql) {
    std::string why;
    const auto rows = try_query(db, sql, why);
    if (!rows) {
        return "";
    }
    return rows->size() == 1 ? (*rows)[0] : "(" + std::to_string(rows->size()) + " rows)";
}

// Every row's values of a query as doubles, as SQLite hands them to a
// program (-0.0 kept; SQLite's own text drops its sign), NULL as a NaN; a
// test failure, and no rows, when it cannot be run.
inline std::vector<std::vector<double>> query_doubles(const std::filesystem::path& db,
                                                      const std::string& sql) {
    sqlite3* handle = nullptr;
    const int opened = sqlite3_open_v2(db.string().c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(handle, sqlite3_close);
    sqlite3_stmt* stmt = nullptr;
    if (opened != SQLITE_OK || sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (handle != nullptr ? sqlite3_errmsg(handle) : "cannot open");
        return {};
    }
    std::vector<std::vector<double>> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<double> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            row.push_back(sqlite3_column_type(stmt, i) == SQLITE_NULL
                              ? std::nan("")
                              : sqlite3_column_double(stmt, i));
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    return rows;
}

} // namespace snaplog::test
