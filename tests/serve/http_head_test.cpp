// The request head reader of snaplog serve: what it takes, what it refuses
// and with which status, heads split anywhere, and query decoding.
#include "net/http_head.h"

#include <gtest/gtest.h>

namespace snaplog::cli {
namespace {

using State = HeadResult::State;

// The parser gets a buffer that may hold more than one request, so a complete result must say
// where its head stops. Parts of the head are written awkwardly on purpose: spaces around a value,
// a field name in capitals, a Connection list that names both choices.
TEST(HttpHead, TakesAWholeHeadAndLeavesWhatFollows) {
    const std::string head =
        "GET /api/data?points=10&from=2024-05-01T00%3A00%3A00Z HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
        "Accept:  text/html \r\nCONNECTION: keep-alive, Close\r\n\r\n";
    // The extra bytes look like the start of a second request on the same connection. They must
    // not count in length, since a caller would cut the next head at the wrong place.
    const HeadResult r = parse_request_head(head + "GET / HTTP/1.1\r\n");
    ASSERT_EQ(r.state, State::complete) << r.message;
    EXPECT_EQ(r.length, head.size());
    EXPECT_EQ(r.request.method, "GET");
    EXPECT_EQ(r.request.path, "/api/data");
    // The query comes back still percent-encoded (%3A, not a colon) and without its question mark;
    // decoding is decode_query's work, tested below.
    EXPECT_EQ(r.request.query, "points=10&from=2024-05-01T00%3A00%3A00Z");
    // Lookup is by the lower-case name, though the head spells it Host.
    EXPECT_EQ(r.request.field("host"), "127.0.0.1:8080");
    EXPECT_EQ(r.request.field("accept"), "text/html");
    // Close outweighs keep-alive in the same list, and neither the field's name nor its values
    // depend on case.
    EXPECT_FALSE(r.request.keep_alive);
    // Every cut of the head short of its end is incomplete, never refused.
    for (std::size_t n = 0; n < head.size(); ++n) {
        // n = 0 is the empty input, and the last n leaves out only the final LF.
        EXPECT_EQ(parse_request_head(head.substr(0, n)).state, State::incomplete) << n;
    }
    // Without a Connection field the version decides: 1.1 stays open, 1.0 closes unless it asks
    // for keep-alive.
    EXPECT_TRUE(parse_request_head("GET / HTTP/1.1\r\nHost: a\r\n\r\n").request.keep_alive);
    EXPECT_FALSE(parse_request_head("GET / HTTP/1.0\r\n\r\n").request.keep_alive);
    EXPECT_TRUE(
        parse_request_head("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n").request.keep_alive);
    // The length is read as a number, so 000 means no body and the GET stands; a length of 1 is
    // refused in the next test.
    EXPECT_EQ(parse_request_head("GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 000\r\n\r\n").state,
              State::complete);
}

// Several cases have no blank line yet and must still be refused, not reported as incomplete: no
// later bytes could mend them, and a caller would wait for nothing.
TEST(HttpHead, RefusesWhatItCannotServe) {
    const std::string host = "Host: 127.0.0.1\r\n";
    const struct {
        const char* what;
        // A std::string, because two cases hold a NUL; they give their length (29 and 24 bytes),
        // as a plain literal would end at the NUL.
        std::string head;
        // A POST alone gives 405, but one with both a length and chunks gives 400: unclear framing
        // outranks the method.
        int status;
    } cases[] = {
        {"POST", "POST / HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\n", 405},
        {"OPTIONS", "OPTIONS / HTTP/1.1\r\n" + host + "\r\n", 405},
        {"a GET with a body", "GET / HTTP/1.1\r\n" + host + "Content-Length: 1\r\n\r\n", 400},
        {"a GET with chunks", "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", 400},
        {"a length and chunks",
         "POST / HTTP/1.1\r\n" + host + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"two lengths", "GET / HTTP/1.1\r\n" + host + "Content-Length: 0\r\nContent-Length: 0\r\n\r\n", 400},
        {"a length not a number", "GET / HTTP/1.1\r\n" + host + "Content-Length: -0\r\n\r\n", 400},
        {"two Host fields", "GET / HTTP/1.1\r\n" + host + host + "\r\n", 400},
        {"no Host in 1.1", "GET / HTTP/1.1\r\n\r\n", 400},
        {"a NUL in a field", std::string("GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n", 29), 400},
        {"a NUL before the end", std::string("GET / HTTP/1.1\r\nHost: a\0", 24), 400},
        {"lines ended by LF alone, the head not yet ended", "GET / HTTP/1.1\nHost: a\n", 400},
        {"a request line ended by LF alone", "GET / HTTP/1.1\n", 400},
        {"a field ended by LF alone", "GET / HTTP/1.1\r\nHost: a\nX: y\r\n", 400},
        {"a bare CR in a field", "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", 400},
        {"a folded line", "GET / HTTP/1.1\r\n" + host + " more\r\n\r\n", 400},
        {"a field without a colon", "GET / HTTP/1.1\r\n" + host + "Nothing\r\n\r\n", 400},
        {"a space before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
        {"an absolute target", "GET http://a/ HTTP/1.1\r\n" + host + "\r\n", 400},
        {"a target with a space", "GET / x HTTP/1.1\r\n" + host + "\r\n", 400},
        {"no version", "GET /\r\n" + host + "\r\n", 400},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n" + host + "\r\n", 505},
        {"a head over 8192 bytes",
         "GET / HTTP/1.1\r\n" + host + "X: " + std::string(max_head_bytes, 'x') + "\r\n\r\n", 431},
        {"an unended head over 8192 bytes", "GET / HTTP/1.1\r\nX: " + std::string(max_head_bytes, 'x'),
         431},
    };
    for (const auto& c : cases) {
        const HeadResult r = parse_request_head(c.head);
        EXPECT_EQ(r.state, State::refused) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.message;
    }
}

TEST(HttpHead, CountsFieldsUpToTheLimit) {
    // Host is the first field and the loop starts at 1, so n is the total, Host included.
    // Repeating X is allowed, unlike Host.
    const auto with_fields = [](std::size_t n, bool ended) {
        std::string head = "GET / HTTP/1.1\r\nHost: a\r\n";
        for (std::size_t i = 1; i < n; ++i) {
            head += "X: y\r\n";
        }
        return ended ? head + "\r\n" : head;
    };
    EXPECT_EQ(parse_request_head(with_fields(max_header_fields, true)).state, State::complete);
    EXPECT_EQ(parse_request_head(with_fields(max_header_fields + 1, true)).status, 431);
    // The limit itself is still allowed; one field more is refused even before the blank line
    // arrives.
    EXPECT_EQ(parse_request_head(with_fields(max_header_fields, false)).state, State::incomplete);
    EXPECT_EQ(parse_request_head(with_fields(max_header_fields + 1, false)).status, 431);
}

TEST(HttpHead, DecodesQueries) {
    const auto q = decode_query("a=1&b=x+y%2Fz&a=2&&c&d=");
    ASSERT_TRUE(q.has_value());
    // A repeated name keeps both values, here 1 and 2, rather than the last one winning.
    EXPECT_EQ(q->count("a"), 2u);
    EXPECT_EQ(q->find("b")->second, "x y/z");
    EXPECT_EQ(q->find("c")->second, "");
    EXPECT_EQ(q->find("d")->second, "");
    // One bad escape voids the whole query: cut short, not hexadecimal, or an encoded NUL in a
    // value or a name.
    for (const char* bad : {"a=%", "a=%4", "a=%zz", "a=%00", "%00=1"}) {
        EXPECT_FALSE(decode_query(bad).has_value()) << bad;
    }
}

// An answer's status line, as collect reads a server's: HTTP/1.1 or 1.0
// (both frame a feed's body the same way), exactly three digits.
TEST(HttpHead, ReadsAnAnswersStatusOfExactlyThreeDigits) {
    // 2000 must not pass as 200 by its first three digits, nor -20 as a number three characters
    // long; a missing reason phrase is fine.
    const struct {
        const char* line;
        std::optional<int> status;
    } cases[] = {
        {"HTTP/1.1 200 OK", 200},        {"HTTP/1.0 200 OK", 200},
        {"HTTP/1.1 401 Unauthorized", 401}, {"HTTP/1.1 503", 503},
        {"HTTP/1.1 200 ", 200},          {"HTTP/1.1 2000 OK", std::nullopt},
        {"HTTP/1.1 2000", std::nullopt}, {"HTTP/1.1 20 OK", std::nullopt},
        {"HTTP/1.1 20x OK", std::nullopt}, {"HTTP/1.1  200 OK", std::nullopt},
        {"HTTP/1.1 -20 OK", std::nullopt}, {"HTTP/2 200 OK", std::nullopt},
        {"HTTP/1.2 200 OK", std::nullopt}, {"http/1.1 200 OK", std::nullopt},
        {"ICY 200 OK", std::nullopt},    {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(response_status(c.line), c.status) << c.line;
    }
}

} // namespace
} // namespace snaplog::cli
