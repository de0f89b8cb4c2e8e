// collect's source patterns (*.BIN, LOG-??.bin) on arbitrary bytes: the
// input is a pattern, a NUL, and a name. wildcard_match must agree with a
// plain backtracking match, and take time linear in the lengths' product.
#include "fuzz_support.h"

#include "collect/source_paths.h"

#include <string_view>
#include <vector>

namespace {

// The reference: a table over every pair of pattern and name prefixes.
bool reference_match(std::string_view p, std::string_view n) {
    std::vector<std::vector<char>> m(p.size() + 1, std::vector<char>(n.size() + 1, 0));
    m[0][0] = 1;
    for (std::size_t i = 1; i <= p.size(); ++i) {
        m[i][0] = p[i - 1] == '*' && m[i - 1][0];
        for (std::size_t j = 1; j <= n.size(); ++j) {
            if (p[i - 1] == '*') {
                m[i][j] = m[i - 1][j] || m[i][j - 1];
            } else {
                m[i][j] = (p[i - 1] == '?' || p[i - 1] == n[j - 1]) && m[i - 1][j - 1];
            }
        }
    }
    return m[p.size()][n.size()] != 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 512) {
        return 0; // the reference's table grows with the square
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    const std::string_view pattern = input.substr(0, cut);
    const std::string_view name = cut == std::string_view::npos ? "" : input.substr(cut + 1);
    const bool got = snaplog::cli::wildcard_match(pattern, name);
    FUZZ_REQUIRE(got == reference_match(pattern, name), "pattern %zu bytes, name %zu bytes: %d",
                 pattern.size(), name.size(), got ? 1 : 0);
    return 0;
}
