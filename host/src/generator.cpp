// Value generators of the scan simulator.
#include "tlmhost/generator.h"

#include "number_text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

namespace tlmhost {

namespace {

// One row per generator kind. parse_generator checks parameters against keys and required before
// reading a value, so the code that reads values can count on a required key being there and on no
// unknown key having slipped through. A key added here also needs a read in that kind's case, or
// it is accepted and then ignored.
struct KindInfo {
    const char* name;
    GeneratorKind kind;
    std::vector<std::string_view> keys;     // every key it takes
    std::vector<std::string_view> required; // keys without a default
};

// Built on the first call and kept for the life of the program, so the iterator that
// parse_generator holds into it stays valid.
const std::vector<KindInfo>& kinds() {
    static const std::vector<KindInfo> table = {
        {"const", GeneratorKind::Const, {"value"}, {"value"}},
        {"counter", GeneratorKind::Counter, {"start", "step"}, {}},
        {"ramp", GeneratorKind::Ramp, {"from", "to", "scans"}, {"to", "scans"}},
        {"sine", GeneratorKind::Sine, {"amplitude", "period", "offset"}, {"amplitude", "period"}},
        {"walk", GeneratorKind::Walk, {"start", "step", "seed", "min", "max"}, {"step"}},
    };
    return table;
}

std::string join(const std::vector<std::string_view>& words) {
    std::string out;
    for (std::string_view w : words) {
        out += out.empty() ? "" : ", ";
        out += w;
    }
    return out;
}

} // namespace

// Written out by hand for the unknown-generator message; a new row in kinds() has to be added here
// too.
const char* generator_names() {
    return "const, counter, ramp, sine, walk";
}

// Works in stages: find the kind, split the parameters, check that the required keys are there,
// then read and range-check the values. The first failure sets why and returns false with out
// untouched, because the result is built in a local spec and copied only at the end.
bool parse_generator(std::string_view name, const std::vector<std::string>& params,
                     GeneratorSpec& out, std::string& why) {
    const auto info = std::find_if(kinds().begin(), kinds().end(),
                                   [&](const KindInfo& k) { return name == k.name; });
    if (info == kinds().end()) {
        why = "unknown generator \"" + std::string(name) + "\" (" + generator_names() + ")";
        return false;
    }
    std::map<std::string, std::string, std::less<>> given;
    for (const std::string& p : params) {
        // The split is at the first '=', so "a=b=c" has the key a and the value "b=c". A missing
        // '=', an empty key ("=5") and an empty value ("step=") are all refused here.
        const size_t eq = p.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == p.size()) {
            why = "\"" + p + "\": expected key=value (" + info->name + " takes " +
                  join(info->keys) + ")";
            return false;
        }
        const std::string key = p.substr(0, eq);
        if (std::find(info->keys.begin(), info->keys.end(), key) == info->keys.end()) {
            why = std::string(info->name) + " has no \"" + key + "\" (it takes " +
                  join(info->keys) + ")";
            return false;
        }
        // emplace does not overwrite an existing key; its false result is what reveals a
        // duplicate.
        if (!given.emplace(key, p.substr(eq + 1)).second) {
            why = "\"" + key + "\" given twice";
            return false;
        }
    }
    for (std::string_view key : info->required) {
        if (given.find(key) == given.end()) {
            why = std::string(info->name) + " needs " + std::string(key) + "=";
            return false;
        }
    }

    GeneratorSpec spec;
    spec.kind = info->kind;
    // Reads a real key into `field`; false (why set) when it is not a number.
    const auto real = [&](std::string_view key, double& field) {
        // An absent key is no error: the field keeps the default that GeneratorSpec gave it.
        const auto it = given.find(key);
        if (it == given.end()) {
            return true;
        }
        if (!parse_real(it->second, field)) {
            why = std::string(key) + "=" + it->second + ": not a number";
            return false;
        }
        return true;
    };
    switch (spec.kind) {
    case GeneratorKind::Const:
        if (!real("value", spec.value)) {
            return false;
        }
        break;
    case GeneratorKind::Counter:
        if (!real("start", spec.start) || !real("step", spec.step)) {
            return false;
        }
        break;
    case GeneratorKind::Ramp: {
        if (!real("from", spec.from) || !real("to", spec.to)) {
            return false;
        }
        // scans is a required key, so this find cannot miss. The minimum of 2 keeps the divisor
        // scans - 1 in Generator::at above zero.
        const std::string& scans = given.find("scans")->second;
        if (!parse_count(scans, spec.scans) || spec.scans < 2) {
            why = "scans=" + scans + ": a ramp needs a whole number of scans, at least 2";
            return false;
        }
        break;
    }
    case GeneratorKind::Sine:
        if (!real("amplitude", spec.amplitude) || !real("period", spec.period) ||
            !real("offset", spec.offset)) {
            return false;
        }
        // Generator::at divides by the period and takes a remainder by it, so zero must not get
        // through.
        if (spec.period <= 0) {
            why = "period=" + given.find("period")->second + ": the period must be above 0 scans";
            return false;
        }
        break;
    case GeneratorKind::Walk: {
        if (!real("start", spec.start) || !real("step", spec.step)) {
            return false;
        }
        if (spec.step <= 0) {
            why = "step=" + given.find("step")->second + ": a walk's step must be above 0";
            return false;
        }
        if (const auto it = given.find("seed"); it != given.end()) {
            uint64_t seed = 0;
            if (!parse_count(it->second, seed) || seed > UINT32_MAX) {
                why = "seed=" + it->second + ": a whole number 0 to 4294967295";
                return false;
            }
            spec.seed = static_cast<uint32_t>(seed);
        }
        // The bounds stay unset unless given, and walk_step limits only on a side that is set. The
        // second letter tells the keys apart: 'i' for min, 'a' for max.
        for (const char* key : {"min", "max"}) {
            double bound = 0;
            if (given.find(key) != given.end()) {
                if (!real(key, bound)) {
                    return false;
                }
                (key[1] == 'i' ? spec.min : spec.max) = bound;
            }
        }
        // Equal bounds pass and pin the walk to one value.
        if (spec.min && spec.max && *spec.min > *spec.max) {
            why = "min is above max";
            return false;
        }
        // Checked after all keys are read, so it also covers a default start combined with a given
        // bound.
        if ((spec.min && spec.start < *spec.min) || (spec.max && spec.start > *spec.max)) {
            why = "start lies outside min..max";
            return false;
        }
        break;
    }
    }
    out = spec;
    return true;
}

Generator::Generator(const GeneratorSpec& spec) : spec_(spec) {}

// Scans count from 1, and scan 0 gives the same value as scan 1. For every kind but Walk the value
// follows from the scan number alone; Walk keeps its position between calls.
double Generator::at(uint64_t scan) {
    const uint64_t k = scan == 0 ? 0 : scan - 1;
    switch (spec_.kind) {
    case GeneratorKind::Const:
        return spec_.value;
    case GeneratorKind::Counter:
        return spec_.start + spec_.step * static_cast<double>(k);
    case GeneratorKind::Ramp: {
        // The ramp reaches `to` on its last scan and then starts over. With from 0, to 10 and
        // scans 5, scans 1 to 5 give 0, 2.5, 5, 7.5 and 10, and scan 6 gives 0 again.
        const uint64_t into = k % spec_.scans;
        return spec_.from + (spec_.to - spec_.from) * static_cast<double>(into) /
                                static_cast<double>(spec_.scans - 1);
    }
    case GeneratorKind::Sine: {
        // The phase from the remainder keeps it exact for long runs.
        const double phase = std::fmod(static_cast<double>(k), spec_.period) / spec_.period;
        return spec_.offset + spec_.amplitude * std::sin(2 * std::numbers::pi * phase);
    }
    case GeneratorKind::Walk: {
        const uint64_t want = k + 1;
        // A walk can only go forward. The first call, or a request for an earlier scan, reseeds
        // and starts from scan 1, so a given scan has the same value in whatever order scans are
        // asked for. Going back therefore costs a replay of all steps up to that scan.
        if (walk_scan_ == 0 || want < walk_scan_) {
            random_.seed(spec_.seed);
            walk_scan_ = 1;
            walk_value_ = spec_.start;
        }
        while (walk_scan_ < want) {
            walk_value_ = walk_step(walk_value_);
            ++walk_scan_;
        }
        return walk_value_;
    }
    }
    return 0;
}

// Scales one draw to -1..1 (0 gives -1, 4294967295 gives +1) and moves x by that share of the
// step. A move past a bound stops at the bound. Each call uses up exactly one draw, which the
// replay in at() depends on.
double Generator::walk_step(double x) {
    const double u = 2.0 * static_cast<double>(random_()) / 4294967295.0 - 1.0;
    x += spec_.step * u;
    if (spec_.min) {
        x = std::max(x, *spec_.min);
    }
    if (spec_.max) {
        x = std::min(x, *spec_.max);
    }
    return x;
}

// Rounds to the nearest whole number, halves away from zero, and keeps the low 16 bits: -1 becomes
// 65535 and 65537.5 becomes 2. Clamping to the 32-bit range first keeps llround within what it can
// represent, so 1e10 becomes 2147483647 and then 65535.
uint16_t word_of(double value) {
    const double clamped = std::clamp(value, -2147483648.0, 2147483647.0);
    const long long whole = std::llround(clamped);
    return static_cast<uint16_t>(static_cast<unsigned long long>(whole) & 0xFFFFu);
}

} // namespace tlmhost
