// Helpers of the host stand-in's tests: packed address fields for gtest, and
// a host reached through the kit's stubs; files and directories come from the
// shared test support.
#pragma once

#include "files.h"
#include "tlmhost/host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace tlmhost_test {

namespace fs = std::filesystem;

// The fields of a BINADDR, copied out of the packed record (gtest takes
// references, which a packed field cannot give).
struct AddrFields {
    int32_t reserved;
    int32_t section;
    int32_t file;
    int32_t element;
    int32_t word;
    int32_t bit;
    bool operator==(const AddrFields&) const = default;
};

inline AddrFields fields(const BINADDR& a) {
    return {a.reserved, a.section, a.file, a.element, a.word, a.bit};
}

inline void PrintTo(const AddrFields& f, std::ostream* os) {
    *os << "{reserved " << f.reserved << ", section " << f.section << ", file " << f.file
        << ", element " << f.element << ", word " << f.word << ", bit " << f.bit << "}";
}

using support::process_id;
using support::read_file;
using support::TempDir;
using support::write_file;

// A current Host reached through the kit's real stubs, as a module reaches it.
class KitTest : public ::testing::Test {
protected:
    KitTest() { __vp_dispatch = tlmhost::Host::entry(); }
    ~KitTest() override { __vp_dispatch = nullptr; }

    tlmhost::Host host;
    TempDir dir;
};

} // namespace tlmhost_test
