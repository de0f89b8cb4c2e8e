// collect's sources: the wildcard match of globs, and the files that
// folders and globs give (tag files and the database left out).
#include "collect/source_paths.h"
#include "logs.h"

#include <gtest/gtest.h>

namespace snaplog::test {
namespace {

using cli::wildcard_match;

TEST(WildcardMatch, StarsAndMarksAsAShellMatchesNames) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*.BIN", "SNAPREC.BIN", true},      {"*.BIN", "SNAPREC.bin", false},
        {"LOG-??.bin", "LOG-12.bin", true},  {"LOG-??.bin", "LOG-1.bin", false},
        {"*", "", true},                     {"", "", true},
        {"", "a", false},                    {"a*", "a", true},
        {"*a*b*", "xaxxbx", true},           {"*a*b*", "xbxa", false},
        {"*a*b*", "xaxa*b*", true}, // a '*' in the name is a character like any other
        {"a*b*c", "abxbxc", true},           {"a*b*c", "abxbxcx", false},
        {"**x", "yyx", true},                {"?", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
    }
}

TEST(ExpandSources, FoldersAndGlobsGiveLogsOnceWithoutTagFilesOrTheDatabase) {
    TempDir dir;
    for (const char* name : {"a.bin", "b.BIN", "a.tags.csv", "plant.db", "plant.db-wal"}) {
        support::write_file(dir / name, "x");
    }
    std::filesystem::create_directories(dir / "sub");
    std::vector<std::string> notes;
    // a.bin is reached three ways, through the folder, the glob and its own name, but is listed
    // once. The folder was first, so it does not count as named. The folder also gives b.BIN,
    // whatever the case of its extension.
    const auto found = cli::expand_sources(
        {dir.path().string(), (dir / "*.bin").string(), (dir / "a.bin").string(),
         (dir / "missing.bin").string(), (dir / "gone" / "*.bin").string()},
        dir / "plant.db", notes);
    std::vector<std::string> names;
    for (const auto& f : found) {
        names.push_back(f.path.filename().string() + (f.named ? " named" : ""));
    }
    // A file given by name is kept even when it does not exist.
    EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "b.BIN", "missing.bin named"}));
    // The note is for the glob in the missing folder "gone".
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("cannot be read"), std::string::npos) << notes[0];
}

} // namespace
} // namespace snaplog::test
