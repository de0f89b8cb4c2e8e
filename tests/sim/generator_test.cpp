// The value generators: values at given scans, the walk's determinism and
// bounds, the parameters they refuse, and how a value becomes a word.
#include "tlmhost/generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using tlmhost::Generator;
using tlmhost::GeneratorSpec;

// Checks the value generators against tables of parameters, scans and expected results, with no
// module or data table involved. Parameters go through parse_generator into a GeneratorSpec, a
// Generator built from that gives the value at a scan, and word_of turns such a value into 16
// bits. This helper is for specs that must be accepted and reports the parser's reason if one is
// not; the test of refusals calls the parser itself. Scans count from 1, so the first value
// belongs to scan 1.
GeneratorSpec spec_of(const std::string& name, const std::vector<std::string>& params) {
    GeneratorSpec spec;
    std::string why;
    EXPECT_TRUE(tlmhost::parse_generator(name, params, spec, why)) << why;
    return spec;
}

struct ValueCase {
    const char* name;
    // Written as key=value, as they stand in a program file's set line; left out ones take their
    // defaults.
    std::vector<std::string> params;
    uint64_t scan;
    double expected;
};

TEST(Generator, EachKindGivesItsValueAtAGivenScan) {
    const double pi = std::numbers::pi;
    // The number of steps taken is the scan less one. A counter from 100 by 2 gives 100 + 10 * 2 =
    // 120 at scan 11. A ramp spreads its range over scans - 1 steps: 0 to 1000 in 251 scans rises
    // by 4, so scan 126 gives 125 * 4 = 500, and scan 252 starts over at 0. A sine of period 100
    // has done a quarter turn at scan 26 and stands at its amplitude.
    const std::vector<ValueCase> cases = {
        {"const", {"value=3.25"}, 1, 3.25},
        {"const", {"value=-7"}, 100000, -7},
        {"counter", {}, 1, 0},
        {"counter", {}, 5, 4},
        {"counter", {"start=100", "step=2"}, 1, 100},
        {"counter", {"start=100", "step=2"}, 11, 120},
        {"counter", {"step=-0.5"}, 3, -1},
        // A ramp reaches `to` at the last scan of each cycle, then restarts.
        {"ramp", {"to=1000", "scans=251"}, 1, 0},
        {"ramp", {"to=1000", "scans=251"}, 126, 500},
        {"ramp", {"to=1000", "scans=251"}, 251, 1000},
        {"ramp", {"to=1000", "scans=251"}, 252, 0},
        {"ramp", {"from=10", "to=-10", "scans=3"}, 2, 0},
        {"ramp", {"from=10", "to=-10", "scans=3"}, 6, -10},
        {"sine", {"amplitude=10", "period=100"}, 1, 0},
        {"sine", {"amplitude=10", "period=100"}, 26, 10},
        {"sine", {"amplitude=10", "period=100"}, 76, -10},
        {"sine", {"amplitude=10", "period=100"}, 101, 0},
        {"sine", {"amplitude=2", "period=8", "offset=5"}, 2, 5 + 2 * std::sin(pi / 4)},
        {"sine", {"amplitude=1", "period=2.5"}, 2, std::sin(2 * pi / 2.5)},
        // Far into a run the phase stays exact.
        {"sine", {"amplitude=10", "period=100"}, 1000000026, 10},
        {"walk", {"start=20", "step=1"}, 1, 20},
    };
    for (const ValueCase& c : cases) {
        // A new generator per case, asked straight for the scan in question, so a value cannot
        // depend on earlier calls.
        Generator g(spec_of(c.name, c.params));
        // Near and not equal, because the sines are rounded. The large scan 1000000026 is
        // 1000000025 steps in, which leaves 25 of a period of 100: a quarter turn again, so 10.
        EXPECT_NEAR(g.at(c.scan), c.expected, 1e-9) << c.name << " at scan " << c.scan;
    }
}

TEST(Generator, WalkIsFixedBySeedAndStandardEngine) {
    // The first draw of std::mt19937 seeded with 5489 is 3499211612 on every
    // conforming library: the walk's second value follows from it.
    Generator g(spec_of("walk", {"start=0", "step=1", "seed=5489"}));
    // Scan 1 is the start value and uses no draw. The first draw is scaled from 0..4294967295 to
    // -1..1 and multiplied by the step, here 1, giving about 0.629.
    EXPECT_NEAR(g.at(2), 2.0 * 3499211612.0 / 4294967295.0 - 1.0, 1e-12);

    Generator a(spec_of("walk", {"step=2", "seed=7"}));
    Generator b(spec_of("walk", {"step=2", "seed=7"}));
    Generator other(spec_of("walk", {"step=2", "seed=8"}));
    std::vector<double> forward;
    bool differs = false;
    // forward[s - 1] holds the value of scan s, which the checks below rely on.
    for (size_t s = 1; s <= 500; ++s) {
        forward.push_back(a.at(s));
        EXPECT_EQ(b.at(s), forward.back());
        // One differing value is enough; two seeds may well agree at scan 1, where both walks
        // stand at their start.
        differs = differs || other.at(s) != forward.back();
        if (s > 1) {
            EXPECT_LE(std::fabs(forward[s - 1] - forward[s - 2]), 2.0) << "step too large at " << s;
        }
    }
    EXPECT_TRUE(differs) << "another seed gives the same walk";
    // Asked out of order, the same values.
    for (size_t s : {400u, 3u, 250u, 1u, 500u}) {
        // Going back from scan 400 to 3 must give the earlier value again, bit for bit, so exact
        // equality is asked.
        EXPECT_EQ(a.at(s), forward[s - 1]) << "scan " << s;
    }
}

TEST(Generator, WalkStaysWithinItsBounds) {
    // The step is five times the width of the range, so the walk keeps running into its limits.
    Generator g(spec_of("walk", {"start=0.5", "step=5", "seed=3", "min=0", "max=1"}));
    bool low = false;
    bool high = false;
    for (uint64_t s = 1; s <= 2000; ++s) {
        const double v = g.at(s);
        // ASSERT ends the test at the first bad scan instead of reporting up to 2000 of them.
        ASSERT_GE(v, 0.0) << "scan " << s;
        ASSERT_LE(v, 1.0) << "scan " << s;
        // Compared exactly: a step that overshoots must land on the bound itself, not merely close
        // to it.
        low = low || v == 0.0;
        high = high || v == 1.0;
    }
    EXPECT_TRUE(low && high) << "a step of 5 within 0..1 reaches both bounds";
}

TEST(Generator, BadParametersAreRefusedWithTheReason) {
    // The messages are compared in full, so new wording in the parser has to be repeated here.
    // Where two faults meet, the case also fixes which is named: with min=2, max=1 and start=1.5
    // the crossed bounds are reported, not the start.
    const std::vector<std::tuple<const char*, std::vector<std::string>, const char*>> cases = {
        {"sin", {}, "unknown generator \"sin\" (const, counter, ramp, sine, walk)"},
        {"const", {}, "const needs value="},
        {"const", {"value=abc"}, "value=abc: not a number"},
        {"const", {"value=inf"}, "value=inf: not a number"},
        {"const", {"value"}, "\"value\": expected key=value (const takes value)"},
        {"const", {"value=1", "value=2"}, "\"value\" given twice"},
        {"counter", {"from=1"}, "counter has no \"from\" (it takes start, step)"},
        {"ramp", {"to=5"}, "ramp needs scans="},
        {"ramp", {"to=5", "scans=1"}, "scans=1: a ramp needs a whole number of scans, at least 2"},
        {"ramp",
         {"to=5", "scans=2.5"},
         "scans=2.5: a ramp needs a whole number of scans, at least 2"},
        {"sine", {"amplitude=1", "period=0"}, "period=0: the period must be above 0 scans"},
        {"sine", {"period=10"}, "sine needs amplitude="},
        {"walk", {"step=0"}, "step=0: a walk's step must be above 0"},
        {"walk", {"step=1", "seed=-1"}, "seed=-1: a whole number 0 to 4294967295"},
        {"walk", {"step=1", "seed=4294967296"}, "seed=4294967296: a whole number 0 to 4294967295"},
        {"walk", {"step=1", "min=2", "max=1", "start=1.5"}, "min is above max"},
        {"walk", {"step=1", "min=2"}, "start lies outside min..max"},
    };
    for (const auto& [name, params, message] : cases) {
        // Fresh for each case, so a reason left by the previous one cannot pass for this one's.
        GeneratorSpec spec;
        std::string why;
        EXPECT_FALSE(tlmhost::parse_generator(name, params, spec, why)) << name;
        EXPECT_EQ(why, message) << name;
    }
}

TEST(Generator, WordOfRoundsAndKeepsTheLow16Bits) {
    // After rounding, the value wraps at 65536: 70000 gives 70000 - 65536 = 4464, and -1 gives
    // 65535. The two values of 1e12 do not simply wrap, which would give 4096 for the positive
    // one. Their results are those of a value first limited to the signed 32-bit range: 2147483647
    // ends in sixteen one bits, -2147483648 in sixteen zero bits.
    const std::vector<std::pair<double, uint16_t>> cases = {
        {0, 0},          {1.4, 1},       {1.5, 2},   {-1, 65535},   {-1.5, 65534}, {32767, 32767},
        {-32768, 32768}, {65535, 65535}, {65536, 0}, {70000, 4464}, {1e12, 65535}, {-1e12, 0},
    };
    for (const auto& [value, word] : cases) {
        EXPECT_EQ(tlmhost::word_of(value), word) << value;
    }
}

} // namespace
