// snaplog_sample: the fixtures of the comparison of the Linux and the Windows
// snaplog (compare_snaplog.cmake).
//
//   snaplog_sample log <file>
//     Writes a log whose records test the text of times and values: times on
//     both sides of the 2024 summer-time changes of Europe, North America and
//     Australia and of the 2038 seam, words at their limits, floats of every
//     kind (zero and minus zero, the smallest subnormal, the largest finite,
//     infinities, NaN, fractions that print with many digits), a bit column,
//     and the unfinished tail of a record.
//
//   snaplog_sample move <from> <to> <bytes>
//     Says that it waits (one line on stdout, at once), then waits (up to
//     60 seconds) until <from> holds at least <bytes> bytes,
//     then renames it to <to> as a user's move does (MoveFileEx), trying
//     again every millisecond for up to 20 seconds while another program
//     holds the file without letting it be renamed (the module, until its
//     LOGCLOSE).
//
//   snaplog_sample rows <database>
//     Prints every row of every table of an SQLite database, tables by name
//     and rows in rowid order, each value with its type, one row a line.
//
// Exit status: 0 done, 1 a database error, 2 a usage or file error.
#include "log_builder.h"

#include <sqlite3.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <bit>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>
#include <vector>

namespace {

// The UTC instants of the summer-time changes of 2024.
constexpr std::uint32_t kChanges[] = {
    1710054000, // 2024-03-10T07:00Z, America/New_York to summer time
    1711846800, // 2024-03-31T01:00Z, Europe to summer time
    1712419200, // 2024-04-06T16:00Z, Australia/Sydney to standard time
    1727971200, // 2024-10-05T16:00Z, Australia/Sydney to summer time
    1729990800, // 2024-10-27T01:00Z, Europe to standard time
    1730613600, // 2024-11-03T06:00Z, America/New_York to standard time
};

std::uint32_t bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

int write_log(const std::string& path) {
    const std::vector<std::string> columns = {"N7:0", "N7:1", "F8:0", "F8:1", "B3:0/5", "T4:0.ACC"};
    std::vector<std::uint32_t> times = {0, 1, 86399, 951782400 /* 2000-02-29 */};
    for (const std::uint32_t change : kChanges) {
        for (const std::int64_t d : {-3601, -1, 0, 1, 1799, 3600}) {
            times.push_back(static_cast<std::uint32_t>(change + d));
        }
    }
    times.insert(times.end(), {2147483647u, 2147483648u, 4294967295u});

    const std::vector<std::uint32_t> words = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 12345};
    const std::vector<float> floats = {0.0f,
                                       -0.0f,
                                       1.5f,
                                       -2.25f,
                                       0.1f,
                                       1.0f / 3.0f,
                                       123456789.0f,
                                       std::numeric_limits<float>::denorm_min(),
                                       std::numeric_limits<float>::min(),
                                       std::numeric_limits<float>::max(),
                                       std::numeric_limits<float>::infinity(),
                                       -std::numeric_limits<float>::infinity(),
                                       std::numeric_limits<float>::quiet_NaN(),
                                       1e-7f,
                                       65504.0f};
    std::vector<std::vector<std::uint32_t>> records;
    for (std::size_t i = 0; i < times.size(); ++i) {
        records.push_back({times[i], words[i % words.size()], words[(i + 3) % words.size()],
                           bits(floats[i % floats.size()]), bits(floats[(i + 7) % floats.size()]),
                           (i % 2) ? 0x20u : 0xFFDFu, static_cast<std::uint32_t>(i * 100)});
    }
    std::string bytes = support::log_image(columns, records, 1714564800u);
    bytes.append(9, '\x5A'); // a record written only in part
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "snaplog_sample: cannot write %s\n", path.c_str());
        return 2;
    }
    return 0;
}

int print_rows(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "snaplog_sample: %s: %s\n", path.c_str(), sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    std::vector<std::string> tables;
    sqlite3_stmt* list = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name", -1,
                       &list, nullptr);
    while (list != nullptr && sqlite3_step(list) == SQLITE_ROW) {
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    }
    sqlite3_finalize(list);
    int status = 0;
    for (const std::string& table : tables) {
        std::printf("table %s\n", table.c_str());
        const std::string sql = "SELECT * FROM \"" + table + "\" ORDER BY rowid";
        sqlite3_stmt* rows = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &rows, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "snaplog_sample: %s\n", sqlite3_errmsg(db));
            status = 1;
            continue;
        }
        while (sqlite3_step(rows) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(rows); ++c) {
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(rows, c));
                std::printf("%s%d:%s", c == 0 ? "" : " | ", sqlite3_column_type(rows, c),
                            text != nullptr ? text : "NULL");
            }
            std::printf("\n");
        }
        sqlite3_finalize(rows);
    }
    sqlite3_close(db);
    return status;
}

int move_file(const std::string& from, const std::string& to, unsigned long long bytes) {
#ifdef _WIN32
    // Said first, so that a script can start the writer once this waits.
    std::printf("waiting for %s to hold %llu bytes\n", from.c_str(), bytes);
    std::fflush(stdout);
    for (int wait = 0;; ++wait) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (::GetFileAttributesExA(from.c_str(), GetFileExInfoStandard, &data) &&
            ((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) >=
                bytes) {
            break;
        }
        if (wait == 60000) {
            std::fprintf(stderr, "snaplog_sample: %s never held %llu bytes\n", from.c_str(), bytes);
            return 1;
        }
        ::Sleep(1);
    }
    for (int attempt = 0; attempt < 20000; ++attempt) {
        if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            std::printf("moved after %d attempts\n", attempt + 1);
            return 0;
        }
        ::Sleep(1);
    }
    std::fprintf(stderr, "snaplog_sample: cannot move %s: error %lu\n", from.c_str(),
                 static_cast<unsigned long>(::GetLastError()));
#else
    std::fprintf(stderr, "snaplog_sample: move %s %s %llu: Windows only\n", from.c_str(), to.c_str(),
                 bytes);
#endif
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[1]) == "log") {
            return write_log(argv[2]);
        }
        if (argc == 5 && std::string(argv[1]) == "move") {
            return move_file(argv[2], argv[3], std::stoull(argv[4]));
        }
        if (argc == 3 && std::string(argv[1]) == "rows") {
            return print_rows(argv[2]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "snaplog_sample: %s\n", e.what());
        return 2;
    }
    std::fprintf(stderr, "usage: snaplog_sample log FILE | move FROM TO BYTES | rows DATABASE\n");
    return 2;
}
