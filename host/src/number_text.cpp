// Reading the numbers of the simulator's program files.
#include "number_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tlmhost {

// Both functions convert with std::from_chars, which ignores the locale and skips no leading
// blanks, and write out only on success.
bool parse_real(std::string_view text, double& out) {
    if (text.empty()) {
        return false;
    }
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // General format also accepts "inf" and "nan", hence isfinite; "12x" stops short of end.
    if (ec != std::errc{} || ptr != end || !std::isfinite(value)) {
        return false;
    }
    out = value;
    return true;
}

bool parse_count(std::string_view text, uint64_t& out) {
    if (text.empty()) {
        return false;
    }
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    // "-1" matches no unsigned number; 18446744073709551616 is out of range.
    if (ec != std::errc{} || ptr != end) {
        return false;
    }
    out = value;
    return true;
}

} // namespace tlmhost
