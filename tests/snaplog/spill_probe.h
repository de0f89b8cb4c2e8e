// What a collector's spill holds, for the tests that wait until it kept what
// they wrote before they go on.
#pragma once

#include "collect/spill.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace snaplog::test {

// The end of the records the spill file holds of the logs of `columns`
// columns (0 when it holds none, or is not there).
inline std::uint64_t spilled_end(const std::filesystem::path& spill, std::size_t columns) {
    std::ifstream in(spill, std::ios::binary);
    const std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    const cli::SpillContents contents = cli::read_spill(image);
    std::uint64_t end = 0;
    for (const cli::SpillRecords& r : contents.records) {
        for (const cli::SpillLog& l : contents.logs) {
            if (l.number == r.log && l.identity.columns() == columns) {
                end = std::max<std::uint64_t>(end, r.first + r.count);
            }
        }
    }
    return end;
}

// Every record the spill file holds, counted as often as it is there.
inline std::uint64_t spilled_total(const std::filesystem::path& spill) {
    std::ifstream in(spill, std::ios::binary);
    const std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    std::uint64_t n = 0;
    for (const cli::SpillRecords& r : cli::read_spill(image).records) {
        n += r.count;
    }
    return n;
}

} // namespace snaplog::test
