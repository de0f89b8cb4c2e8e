// Opening an existing log of arbitrary bytes at install, with a fixed list
// of three addresses, then logging one record. The outcome follows the
// rules for an existing log, written out here:
//   shorter than its header (and not empty)   1005, the file untouched
//   header and address texts match the list   appended to on the grid of
//                                             whole records: its whole
//                                             records kept, one added
//   anything else                             replaced by a new log
// tlmhost's warning before an install (log_fate) must tell the same outcome
// before the module acts, and count the replaced file's whole records.
#include "in_process_module.h"

#include "snaplog/reader.h"
#include "tlmhost/log_check.h"

#include <cstring>
#include <string>

namespace {

constexpr const char* kList = "N7:0 F8:0 N7:1\n";
constexpr const char* kColumns[] = {"N7:0", "F8:0", "N7:1"};
constexpr size_t kColumnCount = 3;
constexpr size_t kPrefix = 120 + 13 * kColumnCount;
constexpr size_t kRecord = 4 * (kColumnCount + 1);

uint32_t u32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

enum class Outcome { refused, appended, replaced };

Outcome rule(const std::string& b) {
    if (b.empty()) {
        return Outcome::replaced;
    }
    if (b.size() < 120) {
        return Outcome::refused;
    }
    const bool header = std::memcmp(b.data(), "VLMRLOG ", 8) == 0 && b[8] == 2 && b[9] == 0 &&
                        u32(b, 12) == kColumnCount && u32(b, 20) == 4;
    if (!header || b.size() < kPrefix) {
        return Outcome::replaced;
    }
    for (size_t i = 0; i < kColumnCount; ++i) {
        // Compared as texts of at most 13 characters: bytes after the
        // terminator do not count.
        if (strncmp(b.data() + 120 + 13 * i, kColumns[i], 13) != 0) {
            return Outcome::replaced;
        }
    }
    return Outcome::appended;
}

bool sound(const snaplog::Log& log) {
    if (!log.readable()) {
        return false;
    }
    for (const snaplog::Problem& p : log.check()) {
        // Old records may hold any values: only errors count.
        if (p.severity != snaplog::Severity::warning) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::InProcessModule m;
    static const bool listed = (m.write_list(kList), true);
    (void)listed;
    m.begin_input();
    const std::string before(reinterpret_cast<const char*>(data), size);
    fuzz::write_file("SNAPREC.BIN", before);
    const Outcome want = rule(before);
    const tlmhost::LogFate told = tlmhost::log_fate(
        "SNAPREC.BIN", std::vector<std::string>(std::begin(kColumns), std::end(kColumns)));
    using Kind = tlmhost::LogFate::Kind;
    const bool told_right =
        want == Outcome::refused    ? told.kind == Kind::Kept && told.code == 1005
        : want == Outcome::appended ? told.kind == Kind::Appends
                                    : told.kind == Kind::New || told.kind == Kind::Replaces ||
                                          told.kind == Kind::NotALog;
    FUZZ_REQUIRE(told_right, "tlmhost told kind %d for a file the module %s", int(told.kind),
                 want == Outcome::refused ? "refuses" : want == Outcome::appended ? "appends to"
                                                                                   : "replaces");
    if (want == Outcome::appended) {
        FUZZ_REQUIRE(told.records == (before.size() - kPrefix) / kRecord, "%llu records told",
                     static_cast<unsigned long long>(told.records));
    }

    const ERRCODE ec = m.install();
    FUZZ_REQUIRE(ec == (want == Outcome::refused ? 1005u : 0u), "install gave %u", ec);
    if (ec == 0) {
        const int16_t logged = m.snaprec();
        FUZZ_REQUIRE(logged == 0, "SNAPREC gave %d", logged);
    }
    m.deinstall();
    m.require_nothing_held();

    const std::string after = fuzz::read_file("SNAPREC.BIN");
    switch (want) {
    case Outcome::refused:
        FUZZ_REQUIRE(after == before, "a refused file was changed");
        break;
    case Outcome::appended: {
        const size_t whole = kPrefix + (before.size() - kPrefix) / kRecord * kRecord;
        FUZZ_REQUIRE(after.size() == whole + kRecord, "%zu bytes after appending to %zu",
                     after.size(), before.size());
        FUZZ_REQUIRE(after.compare(0, whole, before, 0, whole) == 0,
                     "the old whole records changed");
        const snaplog::Log log = snaplog::Log::open("SNAPREC.BIN");
        FUZZ_REQUIRE(sound(log), "the appended log is not sound");
        break;
    }
    case Outcome::replaced: {
        FUZZ_REQUIRE(after.size() == kPrefix + kRecord, "the new log has %zu bytes", after.size());
        const snaplog::Log log = snaplog::Log::open("SNAPREC.BIN");
        FUZZ_REQUIRE(log.readable() && log.check().empty(), "the new log is not sound");
        break;
    }
    }
    return 0;
}
