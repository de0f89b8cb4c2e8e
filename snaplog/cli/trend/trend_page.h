// The trend page: one self-contained HTML file (chart library, script, style
// and data inside; it loads nothing).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace snaplog::cli {

// The page for `title` (UTF-8) drawing `data_json` (trend_json()'s object).
std::string trend_page(std::string_view title, std::string_view data_json);
// The same page written to `to` as it is made, without a copy of it in
// memory; false when a write failed.
bool write_trend_page(std::FILE* to, std::string_view title, std::string_view data_json);

// The text with &, <, >, " and ' written as HTML character references.
std::string html_escape(std::string_view text);

} // namespace snaplog::cli
