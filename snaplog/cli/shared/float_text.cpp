// The shortest round-trip text of a float, from its scientific form.
#include "shared/float_text.h"

#include <charconv>
#include <cstring>

namespace snaplog::cli {

namespace {

constexpr std::size_t piece = 16; // every copy moves this many bytes

} // namespace

char* write_shortest_float(char* p, float f) {
    // The scientific form has the shortest digits: [-]D[.DDDDDDDD]e(+|-)XX,
    // with two exponent digits for every float. Room for the copies below,
    // which read up to 16 bytes past any digit.
    char s[2 * float_text_room] = {};
    const char* const end = std::to_chars(s, s + float_text_room, f, std::chars_format::scientific).ptr;
    const auto sci_length = static_cast<int>(end - s);
    const int sign = s[0] == '-' ? 1 : 0;
    const char* const e = end - 4;
    const int magnitude = (e[2] - '0') * 10 + (e[3] - '0');
    const int exponent = e[1] == '-' ? -magnitude : magnitude;
    const char* const first = s + sign;       // the first digit
    const char* const rest = first + 2;       // the digits after the point
    const int digits = e - first == 1 ? 1 : static_cast<int>(e - rest) + 1;

    // The fixed form's length, sign included.
    int fixed_length = 0;
    if (exponent >= digits - 1) {
        fixed_length = sign + exponent + 1; // a whole number
    } else if (exponent >= 0) {
        fixed_length = sign + digits + 1; // a point among the digits
    } else {
        fixed_length = sign + digits + 1 - exponent; // "0.", zeros, the digits
    }
    if (sci_length < fixed_length) {
        std::memcpy(p, s, piece);
        return p + sci_length;
    }

    if (exponent >= digits - 1) {
        // A whole number: the library writes its exact digits (those of
        // 33558568, not 3355857 and a zero), moving nothing.
        return std::to_chars(p, p + float_text_room, f).ptr;
    }
    p[0] = '-'; // kept only when the sign is
    char* const out = p + sign;
    if (exponent >= 0) {
        out[0] = *first;
        std::memcpy(out + 1, rest, piece);
        out[exponent + 1] = '.';
        std::memcpy(out + exponent + 2, rest + exponent, piece);
    } else {
        // At most three zeros after the point here.
        const int zeros = -exponent - 1;
        out[0] = '0';
        out[1] = '.';
        std::memset(out + 2, '0', 4);
        out[2 + zeros] = *first;
        std::memcpy(out + 3 + zeros, rest, piece);
    }
    return p + fixed_length;
}

} // namespace snaplog::cli
