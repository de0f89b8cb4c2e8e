// What the snaplog tests take from the shared test support: hand-built logs
// (LogBuilder) and a fresh directory per test.
#pragma once

#include "files.h"
#include "log_builder.h"

namespace snaplog::test {

using support::float_bits;
using support::HeaderFields;
using support::LogBuilder;
using support::TempDir;
using support::three_column_log;

} // namespace snaplog::test
