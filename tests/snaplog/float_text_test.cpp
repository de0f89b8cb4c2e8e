// The shortest text of a float: byte for byte the library's std::to_chars
// (which the Windows and Linux builds' exports are compared by), and never a
// byte past its room.
#include "shared/float_text.h"
#include "shared/values.h"

#include "exact_rounding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <limits>
#include <string>

namespace snaplog::cli {
namespace {

std::string library_text(float f) {
    char buffer[64];
    return {buffer, std::to_chars(buffer, buffer + sizeof buffer, f).ptr};
}

// Our text, written into a room with guard bytes after float_text_room.
std::string our_text(float f) {
    char buffer[float_text_room + 16];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    const char* const end = write_shortest_float(buffer, f);
    for (std::size_t i = float_text_room; i < sizeof buffer; ++i) {
        EXPECT_EQ(buffer[i], '#') << "byte " << i << " past the room, for " << library_text(f);
    }
    return std::string(static_cast<const char*>(buffer), end);
}

TEST(FloatText, TheFormsAndTheirBorders) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.0f, "0"},           {-0.0f, "-0"},         {1.0f, "1"},
        {-2.5f, "-2.5"},       {0.1f, "0.1"},         {0.001f, "0.001"}, // a tie: fixed
        {0.0001f, "1e-04"},
        {0.00001f, "1e-05"},   {-0.0012345f, "-0.0012345"},
        {10000.0f, "10000"},   {100000.0f, "1e+05"},  {123456.7f, "123456.7"},
        {1e16f, "1e+16"},      {33558568.0f, "33558568"}, // a whole number: its exact digits
        {3.4028235e38f, "3.4028235e+38"},              {1.4e-45f, "1e-45"},
        {1.1754944e-38f, "1.1754944e-38"},             {0.09497187f, "0.09497187"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(our_text(c.value), c.text);
        EXPECT_EQ(our_text(c.value), library_text(c.value));
    }
}

TEST(FloatText, MatchesTheLibraryAcrossEveryExponent) {
    // A prime stride through all 2^32 patterns: every exponent, sign and
    // mantissa shape, subnormals among them.
    std::uint64_t checked = 0;
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 1021) {
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        if (!std::isfinite(f)) {
            continue;
        }
        ++checked;
        const std::string ours = our_text(f);
        ASSERT_EQ(ours, library_text(f)) << "bits " << std::hex << bits;
    }
    EXPECT_GT(checked, 4000000u);
}

} // namespace
// A float column with 0 to 6 decimals shows its decimal number rounded half
// away from zero, digit for digit as worked out on its shortest text (its
// shortest form itself from 10^15 on), over every power of two, the floats
// beside ties and random bit patterns.
TEST(FloatText, AFloatWithDecimalsShowsItsRoundedDigits) {
    int wrong = 0;
    for (const float f : snaplog::test::hard_floats(100000)) {
        for (int d = 0; d <= 6; ++d) {
            ColumnView c;
            c.kind = ValueKind::floating;
            c.decimals = d;
            char text[max_value_text];
            const char* const end =
                write_value(text, c, std::bit_cast<std::uint32_t>(f), '.', NonFinite::text);
            std::string want;
            if (std::fabs(f) < 1e15f) {
                want = snaplog::test::exact_rounded_text(f, d);
            } else {
                char shortest[32];
                want.assign(shortest, std::to_chars(shortest, shortest + sizeof shortest, f).ptr);
            }
            const std::string got(text, static_cast<std::size_t>(end - text));
            if (got != want && ++wrong <= 10) {
                ADD_FAILURE() << f << " to " << d << ": " << got << ", not " << want;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace snaplog::cli
