// Comparing two runs of the scenario: files byte for byte, and logs byte for
// byte apart from their time words.
#pragma once

#include <filesystem>
#include <string>

namespace snaprec_scenario {

// True when both files exist and hold the same bytes; otherwise false with
// the first difference in `why`.
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b, std::string& why);

// True when both logs exist, have the same size and the same bytes except
// the header's creation time (bytes 16 to 19) and word 0 of every whole
// record, and when those time words are plausible in each: a creation time
// after 2020 and not in the future, and record times from the creation time
// to now. A file without a log header is compared byte for byte.
bool same_log(const std::filesystem::path& a, const std::filesystem::path& b, std::string& why);

} // namespace snaprec_scenario
