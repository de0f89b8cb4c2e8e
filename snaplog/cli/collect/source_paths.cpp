// Files, folders and globs into the list of log files to collect.
#include "collect/source_paths.h"
#include "snaplog/file_names.h"

#include <algorithm>
#include <set>

namespace snaplog::cli {

namespace fs = std::filesystem;

// Turns command-line arguments into a list of absolute paths without duplicates. expand_sources
// takes an argument as a glob, a folder or a plain path; for the first two, files_of lists a
// folder through a filter, which for a glob uses wildcard_match. All results pass through one add
// step, which drops the database's files and paths already seen. A folder that cannot be listed
// becomes a line in the notes, and the remaining arguments are still handled.
bool wildcard_match(std::string_view pattern, std::string_view name) noexcept {
    // The classic greedy match with one backtrack point: the last '*'.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_n = 0;
    while (n < name.size()) {
        // Tested before the literal case, so that a '*' in the name cannot use up the pattern's
        // star as a plain letter.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // Lets the last star take one more character and tries again. "*ab" on "aab": the star
            // takes nothing, 'b' fails against the second 'a', the star takes the first 'a', and
            // "ab" then matches.
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    // The name is used up; stars left in the pattern match the empty rest.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

namespace {

bool is_glob(const fs::path& path) {
    return path_text(path.filename()).find_first_of("*?") != std::string::npos;
}

bool is_tag_file(const fs::path& path) {
    const std::string name = path_text(path.filename());
    constexpr std::string_view suffix = ".tags.csv";
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(),
                                                        suffix) == 0;
}

fs::path absolute_of(const fs::path& path) {
    // weakly_canonical also takes a path whose last parts do not exist, so a log still to be made
    // gets a comparable path.
    std::error_code ec;
    fs::path full = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? fs::absolute(path) : full;
}

// The regular files of `folder` that `keep` accepts, by name.
template <class Keep>
std::vector<fs::path> files_of(const fs::path& folder, Keep keep, std::vector<std::string>& notes) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Has its own error code: a file whose type cannot be read is skipped without ending the
        // listing.
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && keep(it->path())) {
            files.push_back(it->path());
        }
    }
    if (ec) {
        notes.push_back(path_text(folder) + ": cannot be read: " + ec.message());
    }
    // Directory order is unspecified; sorting gives the same list on each run.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

std::vector<SourcePath> expand_sources(const std::vector<std::string>& arguments,
                                       const fs::path& database,
                                       std::vector<std::string>& notes) {
    const fs::path db = absolute_of(database);
    std::set<fs::path> skip;
    for (const char* side : {"", "-wal", "-shm", "-journal"}) {
        skip.insert(path_from_text(path_text(db) + side));
    }
    std::set<fs::path> seen;
    std::vector<SourcePath> out;
    auto add = [&](const fs::path& path, bool named) {
        fs::path full = absolute_of(path);
        // The first mention wins, with its flag: a file found in a folder and then given by name
        // stays unnamed.
        if (skip.count(full) == 0 && seen.insert(full).second) {
            out.push_back({full, named});
        }
    };
    auto found = [&](const fs::path& p) { return !is_tag_file(p); };
    for (const std::string& argument : arguments) {
        const fs::path path = path_from_text(argument);
        std::error_code ec;
        if (is_glob(path)) {
            const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
            const std::string pattern = path_text(path.filename());
            for (const fs::path& f : files_of(
                     folder,
                     [&](const fs::path& p) {
                         return found(p) && wildcard_match(pattern, path_text(p.filename()));
                     },
                     notes)) {
                add(f, false);
            }
        } else if (fs::is_directory(path, ec)) {
            for (const fs::path& f : files_of(path, found, notes)) {
                add(f, false);
            }
        } else {
            add(path, true);
        }
    }
    return out;
}

} // namespace snaplog::cli
