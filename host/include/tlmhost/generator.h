// Value generators of the scan simulator: the moving data a program writes
// into data-table words and floats at the start of each scan.
//
// Scans are numbered from 1; k = scan - 1 is the number of scans before.
//
//   const   value=V                      V
//   counter start=0 step=1               start + step * k
//   ramp    from=0 to=B scans=P          a sawtooth: from at the first scan of
//                                        each run of P scans, to at its last
//                                        (P >= 2), then from again
//   sine    amplitude=A period=P offset=0
//                                        offset + A * sin(2 pi k / P), P in
//                                        scans (P > 0, not necessarily whole)
//   walk    start=0 step=D seed=1 [min=L] [max=H]
//                                        a random walk: start at scan 1, then
//                                        each scan adds D * u, u uniform in
//                                        [-1, 1], clamped to [L, H] when given
//
// The walk draws u from std::mt19937 seeded with `seed` (its output sequence
// is fixed by the C++ standard) as u = 2 * r / (2^32 - 1) - 1, so a seed gives
// the same values with every compiler and on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tlmhost {

enum class GeneratorKind { Const, Counter, Ramp, Sine, Walk };

struct GeneratorSpec {
    GeneratorKind kind = GeneratorKind::Const;
    double value = 0;          // const
    double start = 0;          // counter, walk
    double step = 1;           // counter (per scan), walk (largest step)
    double from = 0;           // ramp
    double to = 0;             // ramp
    uint64_t scans = 0;        // ramp: scans per cycle
    double amplitude = 0;      // sine
    double period = 0;         // sine, in scans
    double offset = 0;         // sine
    uint32_t seed = 1;         // walk
    std::optional<double> min; // walk
    std::optional<double> max; // walk
};

// The generator names, for messages: "const, counter, ramp, sine, walk".
const char* generator_names();

// Reads a generator from its name and its key=value words. False with `why`
// set for an unknown name, an unknown or repeated key, a value that is not a
// number, a missing required key or a value out of range.
bool parse_generator(std::string_view name, const std::vector<std::string>& params,
                     GeneratorSpec& out, std::string& why);

class Generator {
public:
    explicit Generator(const GeneratorSpec& spec);

    // The value at scan `scan` (1 = the first scan). Any order of scans may
    // be asked for; the walk is computed forward from scan 1 (and kept, so
    // asking for scan after scan costs one step each).
    double at(uint64_t scan);

    const GeneratorSpec& spec() const { return spec_; }

private:
    double walk_step(double x);

    GeneratorSpec spec_;
    // Walk state: the value at walk_scan_ and the random source after it.
    std::mt19937 random_;
    uint64_t walk_scan_ = 0;
    double walk_value_ = 0;
};

// How a generated value is stored in a 16-bit data-table word: rounded to
// the nearest integer (halves away from zero), clamped to the 32-bit range,
// and its low 16 bits kept (so -1 and 65535 give the same word).
uint16_t word_of(double value);

} // namespace tlmhost
