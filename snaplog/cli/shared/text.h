// Texts in the output formats: the log's 8-bit texts (read as Latin-1) as
// CSV fields, JSON strings and display text, and names made unique.
#pragma once

#include "snaplog/column_view.h"
#include "snaplog/reader.h"

#include <string>
#include <string_view>
#include <vector>

namespace snaplog::cli {

// The text between double quotes, each quote in it doubled: a CSV field's
// and an SQL identifier's quoting.
std::string double_quoted(std::string_view text);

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

// Names that are unique when letter case is ignored, for formats that need
// them (JSON keys, SQL columns): each of `names` (UTF-8) as it is, or with
// "#2", "#3"... after it when the name is already taken, by an earlier one or
// by one of `taken` (UTF-8).
std::vector<std::string> unique_names(const std::vector<std::string>& names,
                                      const std::vector<std::string>& taken);
// The names that unique_names makes unique: the log's address texts in
// UTF-8, or the views' names.
std::vector<std::string> address_names(const Log& log);
std::vector<std::string> view_names(const ColumnViews& views);

} // namespace snaplog::cli
