// The head of an HTTP/1.x request as snaplog serve reads it: the request
// line and the header fields, checked strictly and within fixed limits. This
// server takes no request bodies, so a head that announces one is refused.
// Pure functions over bytes, so that the parser can be fuzzed on its own.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace snaplog::cli {

// A head longer than this, or with more fields than this, gets 431.
constexpr std::size_t max_head_bytes = 8192;
constexpr std::size_t max_header_fields = 64;

struct HttpRequest {
    std::string method;     // "GET" or "HEAD": every other method is refused
    std::string target;     // as sent: the path and the query, "/api/data?points=10"
    std::string path;       // the target before '?', not decoded
    std::string query;      // after '?', not decoded ("" when none)
    bool keep_alive = true; // HTTP/1.1 without "Connection: close", or 1.0 with keep-alive
    std::vector<std::pair<std::string, std::string>> fields; // names in lower case

    // The value of the field `lower_name`, or nullopt when absent.
    std::optional<std::string_view> field(std::string_view lower_name) const;
};

struct HeadResult {
    enum class State { incomplete, complete, refused };
    State state = State::incomplete;
    // complete: the bytes the head took (what follows is the next request).
    std::size_t length = 0;
    HttpRequest request;
    // refused: the status to answer (400, 405, 431, 505) and why; the
    // connection is closed after the answer.
    int status = 0;
    std::string message;
};

// Reads the request head at the start of `bytes`. Incomplete while no empty
// line has come and the limits still hold. Refused (and nothing read past
// the head) for: a head over max_head_bytes or with over max_header_fields
// fields (431); a malformed request line or field, a control character or
// NUL in a field, a folded line, a target that does not start with '/', no
// Host field in HTTP/1.1 or two of them, Content-Length together with
// Transfer-Encoding, or a GET or HEAD that announces a body (400); a method
// other than GET and HEAD (405); a version other than HTTP/1.0 and 1.1 (505).
HeadResult parse_request_head(std::string_view bytes);

// The query's parameters, %XX and '+' decoded (a name may repeat). Nullopt
// when an escape is malformed or a decoded name or value holds a NUL.
std::optional<std::multimap<std::string, std::string>> decode_query(std::string_view query);

// The status of an answer's status line, as collect reads a server's: the
// version HTTP/1.1 or HTTP/1.0 (a feed's body runs to the connection's end,
// with neither length nor chunks, which a 1.0 answer is framed as too), a
// space, exactly three digits, then a space or the line's end; nullopt for
// anything else.
std::optional<int> response_status(std::string_view status_line);

// The reason phrase of a status this server answers with ("Not Found").
std::string_view status_reason(int status);

} // namespace snaplog::cli
