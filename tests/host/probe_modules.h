// Paths of the probe modules built beside these tests.
#pragma once

#include <string>

namespace tlmhost_test {

inline std::string probe(const std::string& name) {
    return std::string(TLMHOST_PROBE_DIR) + "/" + name + ".tlm";
}

} // namespace tlmhost_test
