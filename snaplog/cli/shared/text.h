// Texts from the log (8-bit characters, read as Latin-1) in the output formats.
#pragma once

#include "snaplog/reader.h"

#include <string>
#include <string_view>

namespace snaplog::cli {

// One CSV field (RFC 4180) of a UTF-8 text, with `separator` between fields: quoted, with
// quotes doubled, when it holds the separator, a quote, CR or LF.
std::string csv_quote(std::string_view utf8, char separator);

// One CSV field of a text cell (a heading), safe for spreadsheets: a text that
// begins with =, +, -, @, a tab or a carriage return, which a spreadsheet may
// run as a formula, gets a ' before it; then csv_quote(). Numbers are never
// written through here.
std::string csv_text_cell(std::string_view utf8, char separator);

// A JSON string literal, quotes included, of a UTF-8 text.
std::string json_string(std::string_view utf8);

// The text for a person's eyes: UTF-8, control characters as \xNN.
std::string display_text(std::string_view latin1);

} // namespace snaplog::cli
