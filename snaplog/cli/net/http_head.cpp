// The request head reader of snaplog serve: request line, fields, limits.
#include "net/http_head.h"

#include "net/hex_text.h"
#include "snaplog/reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace snaplog::cli {

namespace {

// Turns the raw bytes of a request into a checked request or into a refusal that carries the
// status to answer. parse_request_head() looks for the blank line that ends the head, splits the
// request line, collects the fields and then judges them together, so the first failing check
// decides the status. Path and query stay as sent; decode_query() undoes the escapes in a separate
// step. No state is kept between calls: an incomplete head is parsed again from its first byte
// once more has come.
HeadResult refused(int status, std::string message) {
    HeadResult r;
    r.state = HeadResult::State::refused;
    r.status = status;
    r.message = std::move(message);
    return r;
}

// RFC 9110 token characters (methods, field names).
bool is_token_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    // isalnum() follows the C locale, which may count bytes from 0x80 up as letters; the ASCII
    // test keeps those out of names.
    if (std::isalnum(u) != 0) {
        return u < 0x80;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    // all_of() is true for an empty range, so emptiness is tested apart; otherwise a line like ":
    // x" would pass as a field with no name.
    return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
}

// Whether `value` (a field value) holds a control character other than HT.
bool has_control(std::string_view value) {
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

// Whether a comma-separated field value names `token` (case-insensitive).
bool lists(std::string_view value, std::string_view token) {
    std::size_t start = 0;
    // With no comma left, `comma` is the size and `start` becomes size + 1, which ends the loop.
    // "a, Close" is tried as "a", then as "close"; `token` itself must come in lower case.
    while (start <= value.size()) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        if (ascii_lower(trim_blanks(value.substr(start, comma - start))) == token) {
            return true;
        }
        start = comma + 1;
    }
    return false;
}

// Number of lines (fields) begun in `bytes`, to refuse a flood of fields
// before the head is whole.
std::size_t lines_in(std::string_view bytes) {
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// Whether `bytes` has a line that ends in LF alone: no head that this
// reader takes holds one, so such a head is refused as soon as it shows,
// rather than waited for until its deadline.
bool has_bare_lf(std::string_view bytes) {
    for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
         at = bytes.find('\n', at + 1)) {
        // `at == 0` goes first, since an LF at the very start has no byte before it to look at.
        if (at == 0 || bytes[at - 1] != '\r') {
            return true;
        }
    }
    return false;
}

// Decodes in one pass, so a decoded '+' or '%' is not decoded again: "a%2Bb+c" gives "a+b c".
// Nullopt means the whole component is unusable, not just one escape.
std::optional<std::string> decode_component(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            // Both digits must lie inside `s`: "%4" (size 2) fails at i = 0, "%41" (size 3) passes
            // and gives 4 * 16 + 1 = 65, 'A'.
            if (i + 2 >= s.size()) {
                return std::nullopt;
            }
            const int hi = hex_digit(s[i + 1]);
            const int lo = hex_digit(s[i + 2]);
            if (hi < 0 || lo < 0) {
                return std::nullopt;
            }
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // Tested after decoding, so it catches a raw NUL and "%00" alike.
        if (c == '\0') {
            return std::nullopt;
        }
        out += c;
    }
    return out;
}

} // namespace

// Compares exactly, so `lower_name` must be in lower case, as the stored names are. The first of
// repeated fields wins, and the view points into this request, so it must not outlive it.
std::optional<std::string_view> HttpRequest::field(std::string_view lower_name) const {
    for (const auto& [name, value] : fields) {
        if (name == lower_name) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

HeadResult parse_request_head(std::string_view bytes) {
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        // One byte over the limit is enough to prove the head too long, and it bounds the scans
        // below however much has arrived.
        const std::string_view seen = bytes.substr(0, std::min(bytes.size(), max_head_bytes + 1));
        // The extra 1 is the request line: 64 fields and that line make 65 LFs, and a 66th is
        // refused.
        if (seen.size() > max_head_bytes || lines_in(seen) > max_header_fields + 1) {
            return refused(431, "the request head is too large");
        }
        if (seen.find('\0') != std::string_view::npos) {
            return refused(400, "a NUL in the request head");
        }
        if (has_bare_lf(seen)) {
            return refused(400, "a line of the request head ends without CR");
        }
        return {};
    }
    const std::size_t length = end + 4;
    if (length > max_head_bytes) {
        return refused(431, "the request head is too large");
    }
    // Keeping the last CRLF means each search for a line end below finds one, even when there are
    // no fields.
    const std::string_view head = bytes.substr(0, end + 2); // every line with its CRLF

    HeadResult result;
    HttpRequest& req = result.request;
    std::size_t pos = head.find("\r\n");
    const std::string_view line = head.substr(0, pos);
    pos += 2;

    // The request line: METHOD SP TARGET SP HTTP/1.x
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
        return refused(400, "a malformed request line");
    }
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    // has_control() lets a tab through, so the target is searched for one separately.
    if (!is_token(method) || target.empty() || has_control(target) ||
        target.find_first_of(" \t") != std::string_view::npos) {
        return refused(400, "a malformed request line");
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        // Tells a well-shaped but unsupported version from garbage: "HTTP/2.0" gets 505, while
        // "HTTP/2" is too short and gets 400.
        if (version.starts_with("HTTP/") && version.size() == 8 && version[6] == '.') {
            return refused(505, "only HTTP/1.0 and HTTP/1.1 are spoken here");
        }
        return refused(400, "a malformed request line");
    }
    if (target.front() != '/') {
        return refused(400, "the request target must be a path");
    }
    const bool http11 = version == "HTTP/1.1";

    // The fields.
    while (pos < head.size()) {
        const std::size_t eol = head.find("\r\n", pos);
        const std::string_view field = head.substr(pos, eol - pos);
        pos = eol + 2;
        if (req.fields.size() == max_header_fields) {
            return refused(431, "too many header fields");
        }
        // `field` has at least one byte here: an empty line would have been the end of the head,
        // so front() is valid.
        if (field.front() == ' ' || field.front() == '\t') {
            return refused(400, "a folded header line");
        }
        const std::size_t colon = field.find(':');
        // A blank is no token character, so "Host : a" is refused as well.
        if (colon == std::string_view::npos || !is_token(field.substr(0, colon))) {
            return refused(400, "a malformed header field");
        }
        const std::string_view value = trim_blanks(field.substr(colon + 1));
        if (has_control(value) || field.find('\n') != std::string_view::npos) {
            return refused(400, "a control character in a header field");
        }
        // Copies, because the caller's buffer may change: the server erases the head from it
        // before using the request.
        req.fields.emplace_back(ascii_lower(field.substr(0, colon)), std::string(value));
    }

    std::size_t hosts = 0;
    const std::string* content_length = nullptr;
    const std::string* transfer_encoding = nullptr;
    std::size_t lengths = 0;
    // The pointers taken here stay valid because no field is added after the loop above.
    for (const auto& [name, value] : req.fields) {
        if (name == "host") {
            ++hosts;
        } else if (name == "content-length") {
            content_length = &value;
            ++lengths;
        } else if (name == "transfer-encoding") {
            transfer_encoding = &value;
        }
    }
    if (hosts > 1) {
        return refused(400, "two Host fields");
    }
    if (http11 && hosts == 0) {
        return refused(400, "no Host field");
    }
    if (content_length && transfer_encoding) {
        return refused(400, "Content-Length together with Transfer-Encoding");
    }
    // Comes before the body checks, so a POST with a Content-Length gets 405 rather than 400.
    if (method != "GET" && method != "HEAD") {
        return refused(405, "this server takes GET and HEAD only");
    }
    if (transfer_encoding) {
        return refused(400, "a request body: this server takes none");
    }
    if (content_length) {
        const std::string& v = *content_length;
        if (lengths > 1 || v.empty() ||
            !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return refused(400, "a malformed Content-Length");
        }
        // "0" and "000" announce no body and pass. The digits are never converted to a number, so
        // a very long value cannot overflow.
        if (v.find_first_not_of('0') != std::string::npos) {
            return refused(400, "a request body: this server takes none");
        }
    }

    req.method = std::string(method);
    req.target = std::string(target);
    const std::size_t q = target.find('?');
    // Without a '?', `q` is npos and substr() takes the whole target. Only the first '?' splits:
    // "/a?x=1?2" has the query "x=1?2".
    req.path = std::string(target.substr(0, q));
    req.query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
    const auto connection = req.field("connection");
    if (http11) {
        req.keep_alive = !(connection && lists(*connection, "close"));
    } else {
        req.keep_alive = connection && lists(*connection, "keep-alive");
    }
    result.state = HeadResult::State::complete;
    result.length = length;
    return result;
}

// Splits at '&' and '=' before decoding, so escaped ones stay data: "a=1%262&b" gives a = "1&2"
// and b = "". One bad component discards all parameters.
std::optional<std::multimap<std::string, std::string>> decode_query(std::string_view query) {
    std::multimap<std::string, std::string> params;
    std::size_t start = 0;
    while (start < query.size()) {
        const std::size_t amp = std::min(query.find('&', start), query.size());
        const std::string_view pair = query.substr(start, amp - start);
        start = amp + 1;
        // Skips the gaps in "a=1&&b=2", which would otherwise add a parameter with an empty name.
        if (pair.empty()) {
            continue;
        }
        const std::size_t eq = pair.find('=');
        auto name = decode_component(pair.substr(0, eq));
        auto value = decode_component(eq == std::string_view::npos ? std::string_view()
                                                                   : pair.substr(eq + 1));
        if (!name || !value) {
            return std::nullopt;
        }
        params.emplace(std::move(*name), std::move(*value));
    }
    return params;
}

std::optional<int> response_status(std::string_view line) {
    // The size test goes first, so the fixed positions below exist: 9 bytes of version and space,
    // then 3 digits. "HTTP/1.1 200" passes; "HTTP/1.1 2000" fails on its 13th byte.
    if (line.size() < 12 || (line.substr(0, 9) != "HTTP/1.1 " && line.substr(0, 9) != "HTTP/1.0 ") ||
        (line.size() > 12 && line[12] != ' ')) {
        return std::nullopt;
    }
    int status = 0;
    for (std::size_t i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return std::nullopt;
        }
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

// The views point at string literals, so they stay valid for good. response_bytes() puts the
// phrase in the status line, so a status newly answered with needs a case here or it goes out as
// "Unknown".
std::string_view status_reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

} // namespace snaplog::cli
