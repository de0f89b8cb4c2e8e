// The service's name check and its command line's quoting.
#include "service/service_args.h"

namespace snaplog::cli {

// Letters are compared as ASCII ranges, so the locale has no say and a byte of a UTF-8 letter is
// refused. Since the first character must be a letter or digit, a name can never look like an
// option or be the "--" that list_services searches for.
std::optional<std::string> bad_service_name(const std::string& name) {
    if (name.empty() || name.size() > 64) {
        return "a service name has 1 to 64 characters";
    }
    const auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (!alnum(name[0])) {
        return "a service name begins with a letter or digit";
    }
    for (char c : name) {
        if (!alnum(c) && c != '-' && c != '_' && c != '.') {
            return "a service name has only letters, digits, '-', '_' and '.' (ASCII)";
        }
    }
    return std::nullopt;
}

std::string quote_argument(const std::string& arg) {
    std::string out = "\"";
    // Backslashes are held back and counted until the next character shows whether they stand
    // before a quote.
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Doubles the waiting backslashes and adds one for the quote: one backslash and a
            // quote become three backslashes and a quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string join_command_line(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) {
        if (!out.empty()) {
            out += ' ';
        }
        out += quote_argument(a);
    }
    return out;
}

std::vector<std::string> split_command_line(const std::string& line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        if (i >= n) {
            return args;
        }
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\') {
                std::size_t count = 0;
                while (i < n && line[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    // Three backslashes and a quote give one backslash and a literal quote. Two
                    // and a quote give one backslash, and the quote is left for the next round,
                    // where it opens or closes quoting.
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(count, '\\');
                }
                continue;
            }
            if (line[i] == '"') {
                // "" inside quotes is one quote (the run-time's rule since 2008).
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += line[i++];
        }
        // Pushed even when empty, so that "" stays a word of its own.
        args.push_back(std::move(arg));
    }
}

} // namespace snaplog::cli
