// collect's sources file.
#include "collect/sources_file.h"

#include "net/fingerprint.h"
#include "snaplog/file_names.h"

#include <fstream>
#include <sstream>

namespace snaplog::cli {

namespace {

// Reads a sources file into SourceLine values. read_sources_file loads the bytes, passes them to
// parse_sources and then places relative names in the file's folder. parse_sources cuts the text
// into lines, has fields_of split them, and checks the options one by one and then against each
// other. The first fault throws SourcesError, so a caller gets all the lines or none;
// read_sources_file puts the file's name before the message.
bool blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_url(std::string_view s) {
    // substr stops at the end of the text, so a source shorter than the prefix simply compares
    // unequal.
    return s.substr(0, 7) == "http://" || s.substr(0, 8) == "https://";
}

// The fields of one line (its end of line gone).
std::vector<std::string> fields_of(std::string_view line, int number) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) {
            ++i;
        }
        if (i == line.size()) {
            break;
        }
        std::string field;
        if (line[i] == '"') {
            const std::size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) {
                throw SourcesError("line " + std::to_string(number) + ": a quote is not closed");
            }
            // A pair of quotes with nothing between gives an empty field, which is kept for
            // parse_sources to refuse.
            field = line.substr(i + 1, close - i - 1);
            i = close + 1;
            // Without this test, "a"b would pass as two fields.
            if (i < line.size() && !blank(line[i])) {
                throw SourcesError("line " + std::to_string(number) +
                                   ": a blank must follow a closing quote");
            }
        } else {
            while (i < line.size() && !blank(line[i])) {
                field += line[i++];
            }
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

} // namespace

std::vector<SourceLine> parse_sources(std::string_view text) {
    // Notepad's "UTF-8 with BOM" begins with a byte-order mark: not part of
    // the first source. Its "Unicode" (UTF-16) would read as a source of
    // NUL bytes: named instead.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    } else if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF" ||
               text.substr(0, std::min(text.find('\n'), text.size())).find('\0') !=
                   std::string_view::npos) {
        // UTF-16 without a byte-order mark is recognised by the NUL byte that its ASCII characters
        // bring into the first line.
        throw SourcesError("saved as UTF-16 (Notepad's \"Unicode\"): save it as UTF-8 or ANSI");
    }
    std::vector<SourceLine> lines;
    int number = 0;
    while (!text.empty()) {
        // Counted before blank lines and comments are skipped, so the number agrees with the one
        // an editor shows.
        ++number;
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline; end + 1 would then pass the end of the text, which
        // remove_prefix does not allow.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::size_t first = 0;
        while (first < line.size() && blank(line[first])) {
            ++first;
        }
        // A '#' starts a comment only as the first character after blanks; further on it belongs
        // to a field.
        if (first == line.size() || line[first] == '#') {
            continue;
        }
        const auto fail = [number](const std::string& why) {
            return SourcesError("line " + std::to_string(number) + ": " + why);
        };
        // No name or URL holds a NUL byte; one past the first line would
        // otherwise end a path where the operating system reads it.
        if (line.find('\0') != std::string_view::npos) {
            throw fail("a NUL byte (a file saved as UTF-16?)");
        }
        const std::vector<std::string> fields = fields_of(line, number);
        SourceLine s;
        s.line = number;
        // The line has a character that is not blank, so fields_of returned at least one field.
        s.source = fields.front();
        if (s.source.empty()) {
            throw fail("an empty source");
        }
        for (std::size_t f = 1; f < fields.size(); ++f) {
            const std::string& field = fields[f];
            // An empty string stands for "not given". An empty value is therefore refused: stored,
            // it would look like a missing option, and a second one would not be noticed.
            const auto set = [&](std::string& into, std::string value, const char* what) {
                if (!into.empty()) {
                    throw fail(std::string(what) + " given twice");
                }
                if (value.empty()) {
                    throw fail(std::string(what) + " names no file");
                }
                into = std::move(value);
            };
            // Only the shape is tested here, an S and the first colon at index 6, so a misspelt
            // algorithm name of the same shape is still passed to normalised_fingerprint.
            if (field.size() >= 7 && (field[0] == 'S' || field[0] == 's') &&
                field.find(':') == 6) {
                const std::string fp = normalised_fingerprint(field);
                if (fp.empty()) {
                    throw fail("\"" + field.substr(0, 120) +
                               "\" is no SHA-256 fingerprint (SHA256: and 32 bytes of hex)");
                }
                set(s.fingerprint, fp, "the fingerprint");
            } else if (field.compare(0, 3, "ca=") == 0) {
                set(s.ca_file, field.substr(3), "ca=");
            } else if (field.compare(0, 6, "token=") == 0) {
                set(s.token_file, field.substr(6), "token=");
            } else if (field.compare(0, 5, "tags=") == 0) {
                set(s.tags_file, field.substr(5), "tags=");
            } else {
                throw fail("\"" + field.substr(0, 120) +
                           "\" is none of SHA256:..., ca=FILE, token=FILE, tags=FILE");
            }
        }
        if (!s.fingerprint.empty() && !s.ca_file.empty()) {
            throw fail("a fingerprint or ca=, not both");
        }
        // tags= is not in this test, because it is allowed for files and folders too.
        if (!is_url(s.source) &&
            (!s.fingerprint.empty() || !s.ca_file.empty() || !s.token_file.empty())) {
            throw fail("a fingerprint, ca= and token= are for a server's URL (https://HOST:PORT)");
        }
        lines.push_back(std::move(s));
    }
    return lines;
}

std::vector<SourceLine> read_sources_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    if (!in || !(bytes << in.rdbuf())) {
        throw SourcesError(path_text(file) + ": cannot be read");
    }
    std::vector<SourceLine> lines;
    try {
        lines = parse_sources(bytes.str());
    } catch (const SourcesError& e) {
        throw SourcesError(path_text(file) + ": " + e.what());
    }
    const std::filesystem::path dir = file.parent_path();
    // An empty name must stay empty, or an option not given would turn into the folder's path. For
    // /plant/sources.txt, "pc5.token" becomes /plant/pc5.token, while an absolute name stays as
    // written.
    const auto beside = [&](std::string& name) {
        if (!name.empty() && path_from_text(name).is_relative()) {
            name = path_text(dir / path_from_text(name));
        }
    };
    for (SourceLine& s : lines) {
        beside(s.ca_file);
        beside(s.token_file);
        beside(s.tags_file);
        // A URL would count as a relative path and get the folder put before it.
        if (!is_url(s.source)) {
            beside(s.source);
        }
    }
    return lines;
}

} // namespace snaplog::cli
