// Standard output as the exports write it, the console's text encoding, and
// what a failed write means.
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

// Makes a Windows console show snaplog's UTF-8 messages as the characters
// they are (its output code page UTF-8 while snaplog runs, the old one back
// at exit). Does nothing elsewhere, or when the console refuses. Never fails.
void use_utf8_console();

// The error to throw after a write to `stream`, called `name`, failed (errno
// still that of the write; `stream` may be nullptr once closed): "cannot
// write NAME: REASON", or, when the reader of a pipe has gone (`| more` quit,
// `| head` had enough), one without a message, so that snaplog ends quietly
// as a POSIX program ended by SIGPIPE does. Both with exit_failed.
CommandError write_error(std::FILE* stream, const std::string& name);

} // namespace snaplog::cli
