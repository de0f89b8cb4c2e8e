// The log reader on arbitrary bytes: opening never fails for a file that can
// be read, a log is readable exactly when no fatal problem is reported, and
// its figures add up to the file's size; every record can be walked and read.
#include "fuzz_support.h"

#include "snaplog/reader.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enter_work_dir();
    fuzz::write_file("input.bin", {reinterpret_cast<const char*>(data), size});

    snaplog::Log log = snaplog::Log::open("input.bin");
    FUZZ_REQUIRE(log.file_size() == size, "size %llu",
                 static_cast<unsigned long long>(log.file_size()));
    bool fatal = false;
    for (const snaplog::Problem& p : log.problems()) {
        fatal = fatal || p.severity == snaplog::Severity::fatal;
    }
    FUZZ_REQUIRE(log.readable() == !fatal, "readable() disagrees with the problems");
    if (!log.readable()) {
        FUZZ_REQUIRE(log.columns().empty() && log.record_count() == 0,
                     "figures of an unreadable log");
        return 0;
    }
    const uint64_t n = log.columns().size();
    FUZZ_REQUIRE(log.data_offset() == 120 + 13 * n && log.record_size() == 4 * (n + 1),
                 "layout figures");
    FUZZ_REQUIRE(log.data_offset() + log.record_count() * log.record_size() + log.partial_bytes() ==
                         size &&
                     log.partial_bytes() < log.record_size(),
                 "figures do not add up to the size");
    (void)log.check();

    uint64_t walked = 0;
    auto cursor = log.records();
    while (const auto r = cursor.next()) {
        FUZZ_REQUIRE(r->index() == walked && r->size() == n, "record %llu",
                     static_cast<unsigned long long>(walked));
        ++walked;
    }
    FUZZ_REQUIRE(walked == log.record_count(), "walked %llu records",
                 static_cast<unsigned long long>(walked));
    if (walked > 0) {
        const snaplog::Record last = log.record(walked - 1);
        FUZZ_REQUIRE(last.values.size() == n, "values of the last record");
    }
    FUZZ_REQUIRE(log.refresh() == snaplog::Refresh::same, "refresh of an unchanged file");
    return 0;
}
