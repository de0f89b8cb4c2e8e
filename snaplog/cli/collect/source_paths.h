// The log files that collect's SOURCE arguments name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace snaplog::cli {

struct SourcePath {
    std::filesystem::path path;
    bool named = false; // given itself on the command line, not found in a folder or by a glob
};

// True when `name` matches `pattern`, where '*' stands for any run of
// characters and '?' for one; letters compare as they are.
bool wildcard_match(std::string_view pattern, std::string_view name) noexcept;

// The files that `arguments` name, each once (by its absolute path), in the
// order given (a folder's files and a glob's matches by name): a file as it
// is, even a missing one (a live log may be made later); a folder's regular
// files, not its subfolders; for a glob ('*' or '?' in its last part), the
// matching regular files of its folder. Tag files (*.tags.csv) found in a
// folder or by a glob, and the database `database` with its side files, are
// left out. A folder or glob folder that cannot be read gives a line in
// `notes`.
std::vector<SourcePath> expand_sources(const std::vector<std::string>& arguments,
                                       const std::filesystem::path& database,
                                       std::vector<std::string>& notes);

} // namespace snaplog::cli
