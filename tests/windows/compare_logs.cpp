// Comparing two runs of the scenario: files byte for byte, and logs apart from
// their time words, on the shared layout of the log.
#include "compare_logs.h"

#include "log_layout.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace snaprec_scenario {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t kHeaderSize = support::kHeaderSize;
constexpr size_t kCtimeOffset = support::kCtimeAt;
constexpr size_t kTextSize = support::kAddressTextSize;
constexpr uint32_t kYear2020 = 1577836800; // 2020-01-01 00:00:00 UTC

std::optional<Bytes> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t u32(const Bytes& b, size_t at) {
    // Built byte by byte as little-endian, so the host's byte order doesn't matter: 01 02 00 00
    // gives 513. The caller must ensure that at + 3 lies inside the file.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

bool has_log_header(const Bytes& b) {
    return b.size() >= kHeaderSize &&
           std::memcmp(b.data(), support::kIdentity.data(), support::kIdentity.size()) == 0;
}

// Offsets of the time words of a log: the creation time, then word 0 of
// every whole record.
std::vector<size_t> time_words(const Bytes& b) {
    // The creation time is always entry 0; plausible_times relies on this and starts its record
    // loop at 1.
    std::vector<size_t> at{kCtimeOffset};
    const uint32_t nitems = u32(b, 12);
    // Each item has an address text in the file, so a count that could not fit is refused before
    // it is used to compute offsets. Only the creation time is then masked.
    if (nitems > b.size() / kTextSize) {
        return at; // not this log's count: the bytes of nitems tell
    }
    const size_t records = kHeaderSize + kTextSize * size_t{nitems};
    // A record is its time word plus one 4-byte word per item: with 6 items, 28 bytes. It is never
    // below 4, so the loop always advances.
    const size_t record_size = 4 * (size_t{nitems} + 1);
    // A partly written record at the end gets no entry, so all its bytes are compared, its time
    // included.
    for (size_t r = records; r + record_size <= b.size(); r += record_size) {
        at.push_back(r);
    }
    return at;
}

bool plausible_times(const Bytes& b, const std::vector<size_t>& words, const char* which,
                     std::string& why) {
    const auto now = static_cast<uint32_t>(std::time(nullptr));
    const uint32_t ctime = u32(b, kCtimeOffset);
    if (ctime < kYear2020 || ctime > now) {
        why = std::string(which) + ": implausible creation time " + std::to_string(ctime);
        return false;
    }
    // Each record is held only against the creation time and now, not against the record before
    // it, so times that run backwards within that range pass.
    for (size_t i = 1; i < words.size(); ++i) {
        const uint32_t t = u32(b, words[i]);
        if (t < ctime || t > now) {
            why = std::string(which) + ": record at byte " + std::to_string(words[i]) +
                  " has the time " + std::to_string(t) + ", outside " + std::to_string(ctime) +
                  " to " + std::to_string(now);
            return false;
        }
    }
    return true;
}

bool same_except(const Bytes& a, const Bytes& b, const std::vector<size_t>& masked,
                 std::string& why) {
    // Equal sizes are settled first, because the loop below indexes both files by the size of `a`.
    if (a.size() != b.size()) {
        why = "sizes differ: " + std::to_string(a.size()) + " and " + std::to_string(b.size());
        return false;
    }
    std::vector<bool> skip(a.size(), false);
    for (size_t at : masked) {
        // A masked word covers four bytes: offset 16 hides bytes 16 to 19.
        for (size_t i = at; i < at + 4 && i < skip.size(); ++i) {
            skip[i] = true;
        }
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (!skip[i] && a[i] != b[i]) {
            why = "first difference at byte " + std::to_string(i) + ": " + std::to_string(a[i]) +
                  " and " + std::to_string(b[i]);
            return false;
        }
    }
    return true;
}

bool read_both(const std::filesystem::path& a, const std::filesystem::path& b, Bytes& ba, Bytes& bb,
               std::string& why) {
    auto ra = read_bytes(a);
    auto rb = read_bytes(b);
    if (!ra || !rb) {
        // When both files are missing, only the first is named.
        why = "missing: " + (!ra ? a.string() : b.string());
        return false;
    }
    ba = std::move(*ra);
    bb = std::move(*rb);
    return true;
}

} // namespace

bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b, std::string& why) {
    Bytes ba;
    Bytes bb;
    return read_both(a, b, ba, bb, why) && same_except(ba, bb, {}, why);
}

bool same_log(const std::filesystem::path& a, const std::filesystem::path& b, std::string& why) {
    Bytes ba;
    Bytes bb;
    if (!read_both(a, b, ba, bb, why)) {
        return false;
    }
    // If just one file has a log header, the plain comparison is sure to fail, on the size or on
    // the identity bytes.
    if (!has_log_header(ba) || !has_log_header(bb)) {
        return same_except(ba, bb, {}, why);
    }
    const std::vector<size_t> words = time_words(ba);
    // The order matters: the offsets come from the first file, and they fit the second only once
    // same_except has found equal sizes and an equal item count. After that each file's times are
    // checked against its own creation time.
    return same_except(ba, bb, words, why) && plausible_times(ba, words, "first", why) &&
           plausible_times(bb, words, "second", why);
}

} // namespace snaprec_scenario
