// The rounding rule worked out apart from the code under test: a float's
// shortest digits rounded half away from zero in decimal text, digit by digit.
#pragma once

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace snaplog::test {

// The text of the finite float `f`'s decimal number, the one its shortest
// round-trip text shows (std::to_chars's: a whole float in fixed form shows
// its exact digits), rounded half away from zero to `decimals` places, "-"
// before a non-zero negative one: 0.35f to 1 gives "0.4", 16777216f to 0
// "16777216", -0.04f to 1 "0.0".
inline std::string exact_rounded_text(float f, int decimals) {
    char s[64];
    const char* const end = std::to_chars(s, s + sizeof s, f).ptr;
    const std::string text(s, static_cast<std::size_t>(end - s));
    const bool negative = text[0] == '-';
    const std::size_t e = std::min(text.find('e'), text.size());
    // digits x 10^(exponent - len + 1), from [-]D.DDDe+XX or [-]DDD.DDD.
    std::string digits;
    int point = -1; // the digits before the point
    for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
        if (text[i] == '.') {
            point = static_cast<int>(digits.size());
        } else {
            digits += text[i];
        }
    }
    if (point < 0) {
        point = static_cast<int>(digits.size());
    }
    const int exponent = (e < text.size() ? std::stoi(text.substr(e + 1)) : 0) + point - 1;
    // value = digits x 10^(exponent - len + 1); in units of 10^-decimals:
    const int shift = exponent - static_cast<int>(digits.size()) + 1 + decimals;
    std::string units;
    if (shift >= 0) {
        units = digits + std::string(static_cast<std::size_t>(shift), '0');
    } else {
        const auto drop = static_cast<std::size_t>(-shift);
        const bool up = drop <= digits.size() && digits[digits.size() - drop] >= '5';
        units = drop < digits.size() ? digits.substr(0, digits.size() - drop) : "0";
        if (up) {
            std::size_t i = units.size();
            while (i > 0 && units[i - 1] == '9') {
                units[--i] = '0';
            }
            if (i == 0) {
                units.insert(0, "1");
            } else {
                ++units[i - 1];
            }
        }
    }
    const std::size_t first = units.find_first_not_of('0');
    units = first == std::string::npos ? "0" : units.substr(first);
    const bool zero = units == "0";
    if (units.size() <= static_cast<std::size_t>(decimals)) {
        units.insert(0, static_cast<std::size_t>(decimals) + 1 - units.size(), '0');
    }
    std::string out = negative && !zero ? "-" : "";
    out += units.substr(0, units.size() - static_cast<std::size_t>(decimals));
    if (decimals > 0) {
        out += "." + units.substr(units.size() - static_cast<std::size_t>(decimals));
    }
    return out;
}

inline float bits_float(std::uint32_t bits) {
    return std::bit_cast<float>(bits);
}

// Finite floats where the rule is easy to get wrong: every power of two
// (both signs), the floats next to ties of 0 to 6 places across every
// magnitude, and random bit patterns; `random_count` of those.
inline std::vector<float> hard_floats(std::size_t random_count, std::uint64_t seed = 30) {
    std::vector<float> out;
    for (int e = -149; e <= 127; ++e) {
        const float p = std::ldexp(1.0f, e);
        out.push_back(p);
        out.push_back(-p);
    }
    std::mt19937_64 random(seed);
    // Ties k.5 x 10^-d for k of 1 to 17 digits: the float nearest and its
    // neighbours.
    for (int d = 0; d <= 6; ++d) {
        for (int digits = 1; digits <= 17; ++digits) {
            std::uniform_int_distribution<std::uint64_t> k(0, static_cast<std::uint64_t>(
                                                                   std::pow(10.0, digits) - 1));
            for (int n = 0; n < 40; ++n) {
                const std::string tie =
                    std::to_string(k(random)) + "5e-" + std::to_string(d + 1);
                const float t = std::strtof(tie.c_str(), nullptr);
                if (!std::isfinite(t)) {
                    continue;
                }
                for (const float f : {std::nextafter(t, -INFINITY), t, std::nextafter(t, INFINITY)}) {
                    out.push_back(f);
                    out.push_back(-f);
                }
            }
        }
    }
    std::uniform_int_distribution<std::uint32_t> bits;
    const std::size_t want = out.size() + random_count;
    while (out.size() < want) {
        const float f = bits_float(bits(random));
        if (std::isfinite(f)) {
            out.push_back(f);
        }
    }
    return out;
}

} // namespace snaplog::test
