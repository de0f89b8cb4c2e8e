// What every fuzz target shares: a property check that stops the run, a
// working directory of the process's own, and whole-file reads and writes
// (from the shared test support).
#pragma once

#include "files.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Stops the run with a message when a property does not hold: libFuzzer
// saves the input that did it.
#define FUZZ_REQUIRE(condition, ...)                                                               \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "property failed: %s\n  ", #condition);                           \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fprintf(stderr, "\n");                                                            \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// Makes a fresh directory under the temporary directory the current one,
// once per process; it is removed at exit.
void enter_work_dir();

using support::read_file;
using support::write_file;

} // namespace fuzz
