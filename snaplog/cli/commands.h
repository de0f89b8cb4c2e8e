// The snaplog commands. Each returns the exit status, prints data on stdout
// and messages on stderr, and throws CommandError to end with a message.
#pragma once

#include "export_options.h"

#include <filesystem>
#include <string>

namespace snaplog::cli {

struct InfoOptions {
    std::filesystem::path log;
    bool quick = false; // skip the pass over every record
};
int run_info(const InfoOptions& options);

struct CheckOptions {
    std::filesystem::path log;
    bool quiet = false;
};
int run_check(const CheckOptions& options);

int run_csv(const ExportOptions& options);
int run_json(const ExportOptions& options);

struct SqliteOptions {
    std::filesystem::path log;
    std::filesystem::path database;
};
int run_sqlite(const SqliteOptions& options);

struct TailOptions {
    ExportOptions output; // time style, words, columns; output is standard output
    bool json = false;
    bool follow = false;
    std::uint64_t lines = 10;
    double interval = 0.5; // seconds between looks at the file
};
int run_tail(const TailOptions& options);

} // namespace snaplog::cli
