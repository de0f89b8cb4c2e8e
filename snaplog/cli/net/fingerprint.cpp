// Certificate fingerprints as text.
#include "net/fingerprint.h"

#include "net/hex_text.h"

#include <cctype>

namespace snaplog::cli {

namespace {

// Writes SHA-256 fingerprints in one printed form, so that two of them can be compared as plain
// text. Both fingerprint_text(), from raw digest bytes, and normalised_fingerprint(), from what a
// user typed, gather bare hex digits and pass them through with_colons(), which turns ab01 into
// SHA256:AB:01.
std::string with_colons(std::string_view hex) {
    std::string out = "SHA256:";
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (i > 0) {
            out += ':';
        }
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i + 1])));
    }
    return out;
}

} // namespace

std::string fingerprint_text(const unsigned char* digest, std::size_t size) {
    std::string hex;
    append_hex(hex, digest, size);
    return with_colons(hex);
}

std::string normalised_fingerprint(std::string_view given) {
    if (given.size() < 7) {
        return {};
    }
    for (std::size_t i = 0; i < 7; ++i) {
        if (std::toupper(static_cast<unsigned char>(given[i])) != "SHA256:"[i]) {
            return {};
        }
    }
    std::string hex;
    for (const char c : given.substr(7)) {
        if (c == ':') {
            continue;
        }
        // Refuses a 65th digit at once; too few are caught at the end. Colons are skipped wherever
        // they stand.
        if (hex_digit(c) < 0 || hex.size() == 64) {
            return {};
        }
        hex += c;
    }
    return hex.size() == 64 ? with_colons(hex) : std::string();
}

} // namespace snaplog::cli
