// The name a mistyped word was most likely meant to be, for "did you mean"
// lines: --colums gives --columns. Header only, as the rest of cli_common.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cli_common {

namespace detail {

inline char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Edits from a to b: insertions, deletions, substitutions and swaps of two
// neighbours, each counting 1.
inline size_t edits(std::string_view a, std::string_view b) {
    const size_t n = a.size();
    const size_t m = b.size();
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; ++i) {
        d[i][0] = i;
    }
    for (size_t j = 0; j <= m; ++j) {
        d[0][j] = j;
    }
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            const size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1])) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[n][m];
}

} // namespace detail

// The name of `names` nearest to `word` by edits (a letter added, dropped,
// changed, or two neighbours swapped), letter case ignored; empty when none
// is within 2 edits, nor within a third of the word's length, or when two
// are equally near. An exact match is returned as it is.
inline std::string nearest_name(std::string_view word, const std::vector<std::string>& names) {
    const size_t limit = std::min<size_t>(2, std::max<size_t>(1, word.size() / 3));
    std::string best;
    size_t best_edits = limit + 1;
    bool tie = false;
    for (const std::string& name : names) {
        const size_t e = detail::edits(word, name);
        if (e < best_edits) {
            best = name;
            best_edits = e;
            tie = false;
        } else if (e == best_edits && name != best) {
            tie = true;
        }
    }
    return tie || best_edits > limit ? std::string() : best;
}

} // namespace cli_common
