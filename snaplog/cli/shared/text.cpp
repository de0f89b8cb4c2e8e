// The log's 8-bit texts as CSV fields, JSON strings and display text; unique
// names.
#include "shared/text.h"

#include "tlmhost/address_notation.h"

#include <unordered_set>

namespace snaplog::cli {

namespace {

// Turns texts into CSV fields, JSON strings and display text, and makes lists of names unique.
// csv_text_cell() deals with formula starts and hands on to csv_quote(), which calls
// double_quoted() only for a text that needs it. address_names() and view_names() gather lists in
// column order.
constexpr char hex_digits[] = "0123456789abcdef";

} // namespace

std::string double_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    return out + '"';
}

std::string csv_quote(std::string_view text, char separator) {
    // Ends in '\0' because find_first_of() reads it as a C string.
    const char special[] = {separator, '"', '\r', '\n', '\0'};
    if (text.find_first_of(special) == std::string::npos) {
        return std::string(text);
    }
    return double_quoted(text);
}

std::string csv_text_cell(std::string_view utf8, char separator) {
    constexpr std::string_view formula_starts = "=+-@\t\r";
    if (!utf8.empty() && formula_starts.find(utf8.front()) != std::string_view::npos) {
        // The ' is added before quoting, so it lands inside the quotes: with a comma as separator,
        // =A1,B1 becomes "'=A1,B1".
        return csv_quote("'" + std::string(utf8), separator);
    }
    return csv_quote(utf8, separator);
}

std::string json_string(std::string_view utf8) {
    std::string out = "\"";
    for (const char c : utf8) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
        // characters below.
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
    return escape_controls(to_utf8(latin1), "\\");
}

std::vector<std::string> unique_names(const std::vector<std::string>& names,
                                      const std::vector<std::string>& taken) {
    std::unordered_set<std::string> used;
    for (const std::string& t : taken) {
        used.insert(tlmhost::fold_upper(t));
    }
    std::vector<std::string> unique;
    unique.reserve(names.size());
    for (const std::string& base : names) {
        std::string name = base;
        // Compared in folded form but kept as spelled, and counted up until free: "a#2", "a", "a"
        // gives "a#2", "a", "a#3".
        for (int n = 2; used.contains(tlmhost::fold_upper(name)); ++n) {
            name = base + "#" + std::to_string(n);
        }
        used.insert(tlmhost::fold_upper(name));
        unique.push_back(std::move(name));
    }
    return unique;
}

std::vector<std::string> address_names(const Log& log) {
    std::vector<std::string> names;
    for (const Column& c : log.columns()) {
        names.push_back(heading_text(c.address()));
    }
    return names;
}

std::vector<std::string> view_names(const ColumnViews& views) {
    std::vector<std::string> names;
    for (const ColumnView& v : views.columns) {
        names.push_back(v.name);
    }
    return names;
}

} // namespace snaplog::cli
