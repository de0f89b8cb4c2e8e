// A log of floats that are easy to show wrong: with decimals far above 2^23
// units, -0.0, past 10^15, and a scaled word without decimals; the text the
// CSV shows for each, and the double a database holds for it.
#pragma once

#include "logs.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace snaplog::test {

struct FloatCase {
    std::string address;
    float value;
    std::string decimals; // "" for none
    std::string text;     // as the CSV shows it
    double number;        // as the databases hold it
};

inline const std::vector<FloatCase>& float_cases() {
    static const std::vector<FloatCase> cases = {
        {"F8:0", 1000000.0f, "1", "1000000.0", 1000000.0},
        {"F8:1", 10000.0f, "3", "10000.000", 10000.0},
        {"F8:2", 123456.5f, "2", "123456.50", 123456.5},
        {"F8:3", 838860.8f, "1", "838860.8", 838860.8},
        {"F8:4", 16777216.0f, "0", "16777216", 16777216.0},
        {"F8:5", 1e10f, "0", "10000000000", 1e10},
        {"F8:6", -0.0f, "", "-0", -0.0},
        {"F8:7", 3.4028235e38f, "1", "3.4028235e+38", 3.4028235e38},
        {"F8:8", 0.35f, "1", "0.4", 0.4},
        {"F8:9", 1e14f, "2", "100000000000000.00", 1e14},
    };
    return cases;
}

// A log of one record of float_cases() and N7:0 (3, scale 0.1, no decimals:
// 0.3), with its tag file beside it; returns the CSV's row.
inline std::string write_float_cases(const std::filesystem::path& log) {
    LogBuilder b;
    b.header(static_cast<int>(float_cases().size()) + 1);
    std::vector<std::uint32_t> values = {1}; // the time
    std::string tags = "address,decimals,scale\nN7:0,,0.1\n";
    std::string row = "1";
    for (const FloatCase& c : float_cases()) {
        b.address(c.address);
        values.push_back(float_bits(c.value));
        tags += c.address + "," + c.decimals + ",\n";
        row += "," + c.text;
    }
    b.address("N7:0");
    values.push_back(3);
    b.record(values);
    b.write(log);
    support::write_file(std::filesystem::path(log).replace_extension(".tags.csv"), tags);
    return row + ",0.3";
}


} // namespace snaplog::test
