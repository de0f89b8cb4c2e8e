// A log for the collect databases' views: one column of each kind (an
// unscaled signed word, a bit, a scaled word, a float, a word with decimals)
// over the turn of November to December 2026, two records a second, with the
// clock set back 40 s halfway; and the tag file that names its columns.
#pragma once

#include "logs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace snaplog::test {

inline constexpr std::uint32_t december_2026 = 1796083200; // 2026-12-01T00:00:00Z

inline const std::vector<std::string>& view_case_addresses() {
    static const std::vector<std::string> a{"N7:0", "B3:0/3", "N7:1", "F8:0", "N7:2"};
    return a;
}

inline std::string view_case_tags() {
    return "address,name,unit,scale,offset,decimals\n"
           "N7:0,Count,,1,0,\n"
           "B3:0/3,Door closed,,1,0,\n"
           "N7:1,Speed,m/s,0.5,0,\n"
           "F8:0,Flow,,1,0,\n"
           "N7:2,Level,,1,0,1\n";
}

// 60 records: 40 from 2026-11-30T23:59:50Z on, then the clock 40 s back and
// 20 more. Record k holds -k (Count), bit 3 set in odd records, 7 + k
// (Speed: (7 + k) / 2), k + 0.25 as a float (Flow) and 12 + k (Level).
inline std::vector<std::vector<std::uint32_t>> view_case_records() {
    std::vector<std::vector<std::uint32_t>> out;
    for (std::uint32_t k = 0; k < 60; ++k) {
        const std::uint32_t t = k < 40 ? december_2026 - 10 + k / 2 : december_2026 - 30 + (k - 40) / 2;
        out.push_back({t, (65536 - k) & 0xFFFF, (k % 2) * 8u, 7 + k,
                       float_bits(static_cast<float>(k) + 0.25f), 12 + k});
    }
    return out;
}

inline void write_view_case_log(const std::string& path) {
    support::write_file(path, support::log_image(view_case_addresses(), view_case_records(),
                                                 december_2026 - 3600));
}

} // namespace snaplog::test
