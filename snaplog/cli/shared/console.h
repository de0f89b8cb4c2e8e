// Standard output as the exports write it, and what a failed write means
// (the console's encoding: utf8_names/console.h).
#pragma once

#include "shared/exit_codes.h"

#include <cstdio>
#include <string>

namespace snaplog::cli {

// Standard output for export bytes (CSV, NDJSON, HTML): on Windows switched
// to binary, so that the bytes go out as they are made (CSV's CRLF stays
// CRLF, NDJSON's LF stays LF) and a redirected file equals one written with
// -o; text reports keep the console's text mode (CRLF on Windows) until this
// is called. Returns stdout; never fails.
std::FILE* export_stdout();

// The error to throw after a write to `stream`, called `name`, failed (errno
// still that of the write; `stream` may be nullptr once closed): "cannot
// write NAME: REASON", or, when the reader of a pipe has gone (`| more` quit,
// `| head` had enough), one without a message, so that snaplog ends quietly
// as a POSIX program ended by SIGPIPE does. Both with exit_failed.
CommandError write_error(std::FILE* stream, const std::string& name);

} // namespace snaplog::cli
