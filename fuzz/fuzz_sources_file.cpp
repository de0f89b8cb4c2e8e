// collect's sources file (--sources) on arbitrary bytes: parse_sources
// either refuses the text or gives lines that hold what a line may hold (a
// source, a fingerprint in the printed form, no fingerprint with a CA, trust
// and tokens only for servers), and written out again, each field quoted,
// those lines read back the same.
#include "fuzz_support.h"

#include "collect/sources_file.h"
#include "net/fingerprint.h"

#include <string>
#include <string_view>

namespace {

using snaplog::cli::SourceLine;

bool is_url(const std::string& s) {
    return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0;
}

bool same(const SourceLine& a, const SourceLine& b) {
    return a.source == b.source && a.fingerprint == b.fingerprint && a.ca_file == b.ca_file &&
           a.token_file == b.token_file && a.tags_file == b.tags_file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<SourceLine> lines;
    try {
        lines = snaplog::cli::parse_sources(text);
    } catch (const snaplog::cli::SourcesError&) {
        return 0;
    }
    std::string again;
    bool quotable = true;
    for (const SourceLine& l : lines) {
        FUZZ_REQUIRE(!l.source.empty(), "line %d: an empty source", l.line);
        FUZZ_REQUIRE(l.fingerprint.empty() ||
                         snaplog::cli::normalised_fingerprint(l.fingerprint) == l.fingerprint,
                     "line %d: a fingerprint not in the printed form", l.line);
        FUZZ_REQUIRE(l.fingerprint.empty() || l.ca_file.empty(), "line %d: a fingerprint and a CA",
                     l.line);
        FUZZ_REQUIRE(is_url(l.source) ||
                         (l.fingerprint.empty() && l.ca_file.empty() && l.token_file.empty()),
                     "line %d: trust or a token for a file source", l.line);
        for (const std::string* f : {&l.source, &l.ca_file, &l.token_file, &l.tags_file}) {
            quotable = quotable && f->find_first_of("\"\r\n") == std::string::npos;
        }
        again += "\"" + l.source + "\"";
        if (!l.fingerprint.empty()) {
            again += " " + l.fingerprint;
        }
        if (!l.ca_file.empty()) {
            again += " \"ca=" + l.ca_file + "\"";
        }
        if (!l.token_file.empty()) {
            again += " \"token=" + l.token_file + "\"";
        }
        if (!l.tags_file.empty()) {
            again += " \"tags=" + l.tags_file + "\"";
        }
        again += "\n";
    }
    if (!quotable) {
        return 0;
    }
    const std::vector<SourceLine> back = snaplog::cli::parse_sources(again);
    FUZZ_REQUIRE(back.size() == lines.size(), "%zu lines read back as %zu", lines.size(), back.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        FUZZ_REQUIRE(same(lines[i], back[i]), "line %d reads back otherwise", lines[i].line);
    }
    return 0;
}
