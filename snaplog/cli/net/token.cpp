// The token of snaplog serve: its file, its comparison, where a request carries it.
#include "net/token.h"

#include "net/hex_text.h"
#include "snaplog/reader.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#endif

#include <fstream>
#include <stdexcept>

namespace snaplog::cli {

namespace {

// `s` without blanks at its ends, nor the CR of a CRLF line end.
std::string_view trimmed(std::string_view s) {
    // The CR must go first, or blanks before it would stay: "abc \r" becomes "abc".
    if (!s.empty() && s.back() == '\r') {
        s.remove_suffix(1);
    }
    return trim_blanks(s);
}

} // namespace

// Throws if the text cannot be written in full; the message leaves out the file, which the caller
// knows. On Windows an existing file is replaced, elsewhere it is refused.
void write_private_file(const std::filesystem::path& file, const std::string& text) {
#ifdef _WIN32
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
        throw std::runtime_error("cannot be written");
    }
#else
    // O_EXCL fails if the name exists, even as a symbolic link. Mode 0600 holds from the moment of
    // creation, so no other user can open the file before the text is in it.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot be made");
    }
    // A short write counts as a failure; it is not continued.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!ok) {
        throw std::runtime_error("cannot be written");
    }
#endif
}

std::string random_token() {
    unsigned char bytes[32];
#ifdef _WIN32
    if (BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        throw std::runtime_error("the system gives no random bytes");
    }
#else
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        throw std::runtime_error("the system gives no random bytes");
    }
#endif
    std::string hex;
    append_hex(hex, bytes, sizeof bytes);
    return hex;
}

// A new token is read back from its file, so it passes the same trimming and length test as an old
// one. `made` tells the caller whether the file is new.
std::string load_or_make_token(const std::filesystem::path& file, bool& made) {
    made = false;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        write_private_file(file, random_token() + "\n");
        made = true;
    }
    return read_token(file);
}

std::string read_token(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    // Only the first line counts, and an empty file fails here, as getline finds nothing.
    if (!in || !std::getline(in, line)) {
        throw std::runtime_error("cannot be read");
    }
    const std::string token(trimmed(line));
    if (token.size() < 16) {
        throw std::runtime_error("holds no token of 16 characters or more");
    }
    return token;
}

bool same_token(std::string_view given, std::string_view token) {
    // Every byte of the longer one is looked at, whatever matches.
    const std::size_t n = std::max(given.size(), token.size());
    // Lengths are compared separately because missing bytes count as 0 below: "ab" and "ab" plus a
    // zero byte would otherwise be equal.
    unsigned char diff = given.size() == token.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        const auto a = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
        const auto b = static_cast<unsigned char>(i < token.size() ? token[i] : 0);
        diff = static_cast<unsigned char>(diff | (a ^ b));
    }
    // Two empty strings do not match, so an empty token lets nobody in.
    return diff == 0 && n > 0;
}

// No header gives nullopt, another scheme an empty string, and "Bearer abc" gives "abc".
std::optional<std::string> bearer_of(const HttpRequest& request) {
    const auto auth = request.field("authorization");
    if (!auth) {
        return std::nullopt;
    }
    const std::string_view v = *auth;
    if (v.size() > 7 && (v.substr(0, 7) == "Bearer " || v.substr(0, 7) == "bearer ")) {
        return std::string(trimmed(v.substr(7)));
    }
    return std::string(); // another scheme: no token
}

std::optional<std::string> cookie_of(const HttpRequest& request, std::string_view name) {
    for (const auto& [field, value] : request.fields) {
        // An exact comparison, so `fields` must hold its names in lower case.
        if (field != "cookie") {
            continue;
        }
        std::string_view rest = value;
        while (!rest.empty()) {
            // With no ';' left, find gives npos and the minimum takes the whole rest as the last
            // pair.
            const std::size_t semi = std::min(rest.find(';'), rest.size());
            const std::string_view pair = trimmed(rest.substr(0, semi));
            rest.remove_prefix(std::min(semi + 1, rest.size()));
            // The first '=' splits the pair, so "name=x=y" has the value "x=y". The first pair
            // with the right name wins.
            const std::size_t eq = pair.find('=');
            if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
                return std::string(pair.substr(eq + 1));
            }
        }
    }
    return std::nullopt;
}

} // namespace snaplog::cli
