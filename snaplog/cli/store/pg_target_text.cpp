// What tells a PostgreSQL target from a file, and its masked form: text
// alone, on every platform (the Windows build has no libpq, but still knows
// a PostgreSQL target when it sees one, to refuse it).
#include "store/pg_target.h"

#include <cctype>

namespace snaplog::cli {

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool is_url(std::string_view target) {
    return starts_with_nocase(target, "postgresql://") || starts_with_nocase(target, "postgres://");
}

// Whether `target` opens like "keyword=": a word of letters and '_', then '='
// (spaces around it allowed).
bool is_keyword_string(std::string_view target) {
    std::size_t i = 0;
    while (i < target.size() && target[i] == ' ') {
        ++i;
    }
    const std::size_t word = i;
    while (i < target.size() &&
           (std::isalpha(static_cast<unsigned char>(target[i])) || target[i] == '_')) {
        ++i;
    }
    if (i == word) {
        return false;
    }
    while (i < target.size() && target[i] == ' ') {
        ++i;
    }
    return i < target.size() && target[i] == '=';
}

// The end of a keyword string's value that starts at `i`: quoted ('...' with
// \' and \\) or up to the next space.
std::size_t value_end(std::string_view s, std::size_t i) {
    if (i < s.size() && s[i] == '\'') {
        for (++i; i < s.size() && s[i] != '\''; ++i) {
            if (s[i] == '\\') {
                ++i;
            }
        }
        return i < s.size() ? i + 1 : s.size();
    }
    while (i < s.size() && s[i] != ' ') {
        ++i;
    }
    return i;
}

std::string masked_url(std::string_view url) {
    std::string out(url);
    const std::size_t start = out.find("://") + 3;
    const std::size_t end = out.find_first_of("/?", start);
    const std::size_t at = out.rfind('@', end == std::string::npos ? out.size() : end);
    if (at != std::string::npos && at > start) {
        const std::size_t colon = out.find(':', start);
        if (colon != std::string::npos && colon < at) {
            out.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // A password given as a query parameter.
    for (std::size_t p = out.find('?'); p != std::string::npos; p = out.find('&', p + 1)) {
        if (starts_with_nocase(std::string_view(out).substr(p + 1), "password=")) {
            const std::size_t v = p + 1 + 9;
            const std::size_t e = out.find('&', v);
            out.replace(v, (e == std::string::npos ? out.size() : e) - v, "***");
        }
    }
    return out;
}

std::string masked_keywords(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t eq = s.find('=', i);
        if (eq == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        std::size_t v = eq + 1;
        while (v < s.size() && s[v] == ' ') {
            ++v;
        }
        std::size_t e = value_end(s, v);
        std::string_view key = s.substr(i, eq - i);
        while (!key.empty() && key.back() == ' ') {
            key.remove_suffix(1);
        }
        while (!key.empty() && key.front() == ' ') {
            key.remove_prefix(1);
        }
        if (key == "password") {
            // Up to the next blank, whatever a malformed value holds.
            while (e < s.size() && s[e] != ' ') {
                ++e;
            }
        }
        out.append(s.substr(i, v - i));
        out.append(key == "password" ? std::string_view("***") : s.substr(v, e - v));
        i = e;
    }
    return out;
}

} // namespace

bool is_postgresql_target(std::string_view target) {
    return is_url(target) || is_keyword_string(target);
}

std::string masked_target(std::string_view target) {
    return is_url(target) ? masked_url(target) : masked_keywords(target);
}

} // namespace snaplog::cli
