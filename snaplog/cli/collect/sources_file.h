// collect --sources FILE: the sources, one a line, for a plant of many PCs.
//
//   # comment
//   https://10.1.2.5:8080  SHA256:3F:A0:...:9C  token=pc5.token
//   https://press-2:8080   ca=plant-ca.pem      token=press.token  tags=press.tags.csv
//   "D:\Logs\line 3\*.BIN"                       tags=line3.tags.csv
//
// A line is its source (a server's URL, a log file, a folder or a glob),
// then any of: the server's certificate fingerprint (SHA256:...), ca=FILE
// (the certificates that the server's must verify against), token=FILE (its
// token where PCs differ), tags=FILE (the tag file for this source's logs,
// before the server's or the one beside each log). Fields are parted by
// blanks; one in double quotes may hold blanks. Relative files are taken
// from the sources file's folder.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace snaplog::cli {

class SourcesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SourceLine {
    int line = 0;            // from 1
    std::string source;      // as written
    std::string fingerprint; // net/fingerprint.h's form, or empty
    std::string ca_file;     // empty when none
    std::string token_file;  // empty when none
    std::string tags_file;   // empty when none
};

// The lines of a sources file's text. Throws SourcesError "line N: why"
// (an unknown field, a fingerprint that is not one, a field given twice, a
// quote not closed, a fingerprint and a CA both, trust or a token for a
// file source), or "saved as UTF-16 ..." for a text in UTF-16. A UTF-8
// byte-order mark at the start is skipped.
std::vector<SourceLine> parse_sources(std::string_view text);

// parse_sources of `file`, its relative ca= and token= files taken from
// its folder. Throws SourcesError "FILE: why" / "FILE: line N: why".
std::vector<SourceLine> read_sources_file(const std::filesystem::path& file);

} // namespace snaplog::cli
