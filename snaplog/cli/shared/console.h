// Standard output as the exports write it.
#pragma once

#include <cstdio>

namespace snaplog::cli {

// Standard output for export bytes (CSV, NDJSON, HTML): on Windows switched
// to binary, so that the bytes go out as they are made (CSV's CRLF stays
// CRLF, NDJSON's LF stays LF) and a redirected file equals one written with
// -o; text reports keep the console's text mode (CRLF on Windows) until this
// is called. Returns stdout; never fails.
std::FILE* export_stdout();

} // namespace snaplog::cli
