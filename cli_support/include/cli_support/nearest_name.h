// The name a mistyped word was most likely meant to be, for "did you mean"
// lines: --colums gives --columns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cli_support {

// The name of `names` nearest to `word` by edits (a letter added, dropped,
// changed, or two neighbours swapped), letter case ignored; empty when none
// is within 2 edits, nor within a third of the word's length, or when two
// are equally near. An exact match is returned as it is.
std::string nearest_name(std::string_view word, const std::vector<std::string>& names);

} // namespace cli_support
