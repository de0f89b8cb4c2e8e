// The log's 8-bit texts as CSV fields, JSON strings and display text.
#include "shared/text.h"

namespace snaplog::cli {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

} // namespace

std::string csv_quote(std::string_view text, char separator) {
    const char special[] = {separator, '"', '\r', '\n', '\0'};
    if (text.find_first_of(special) == std::string::npos) {
        return std::string(text);
    }
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    return out + '"';
}

std::string csv_text_cell(std::string_view utf8, char separator) {
    constexpr std::string_view formula_starts = "=+-@\t\r";
    if (!utf8.empty() && formula_starts.find(utf8.front()) != std::string_view::npos) {
        return csv_quote("'" + std::string(utf8), separator);
    }
    return csv_quote(utf8, separator);
}

std::string json_string(std::string_view utf8) {
    std::string out = "\"";
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += hex_digits[u >> 4];
            out += hex_digits[u & 0xF];
        } else {
            out += c;
        }
    }
    return out + '"';
}

std::string display_text(std::string_view latin1) {
    std::string out;
    for (const char c : to_utf8(latin1)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '\\') {
            out += "\\x";
            out += hex_digits[u >> 4];
            out += hex_digits[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace snaplog::cli
