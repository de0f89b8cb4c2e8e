// snaplog serve's request head reader on arbitrary bytes: a head is
// incomplete (every line so far ended by CRLF), refused with one of the
// statuses the server answers with, or taken whole within the limits, as a
// GET or HEAD of a path, with fields free of control bytes; a query
// decodes to texts without NUL, or is refused. The first line read as an
// answer's status line gives exactly its three digits, or nothing.
#include "net/http_head.h"

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace snaplog::cli;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const HeadResult r = parse_request_head(bytes);
    switch (r.state) {
    case HeadResult::State::incomplete:
        FUZZ_REQUIRE(bytes.size() <= max_head_bytes, "an incomplete head over the limit");
        for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
             at = bytes.find('\n', at + 1)) {
            FUZZ_REQUIRE(at > 0 && bytes[at - 1] == '\r', "an LF alone waited on");
        }
        break;
    case HeadResult::State::refused:
        FUZZ_REQUIRE(r.status == 400 || r.status == 405 || r.status == 431 || r.status == 505,
                     "refused with %d", r.status);
        FUZZ_REQUIRE(!r.message.empty(), "a refusal without a message");
        break;
    case HeadResult::State::complete: {
        FUZZ_REQUIRE(r.length <= size && r.length <= max_head_bytes, "head length %zu", r.length);
        FUZZ_REQUIRE(bytes.substr(r.length - 4, 4) == "\r\n\r\n", "the head does not end its lines");
        const HttpRequest& q = r.request;
        FUZZ_REQUIRE(q.method == "GET" || q.method == "HEAD", "a method taken that is refused");
        FUZZ_REQUIRE(!q.path.empty() && q.path[0] == '/', "a target that is no path");
        FUZZ_REQUIRE(q.fields.size() <= max_header_fields, "too many fields taken");
        std::size_t hosts = 0;
        for (const auto& [name, value] : q.fields) {
            hosts += name == "host" ? 1 : 0;
            FUZZ_REQUIRE(name != "transfer-encoding", "a body announced and taken");
            for (const char c : value) {
                FUZZ_REQUIRE(static_cast<unsigned char>(c) >= 0x20 || c == '\t',
                             "a control byte in a field");
            }
        }
        FUZZ_REQUIRE(hosts <= 1, "two Host fields taken");
        if (const auto params = decode_query(q.query)) {
            for (const auto& [name, value] : *params) {
                FUZZ_REQUIRE(name.find('\0') == std::string::npos &&
                                 value.find('\0') == std::string::npos,
                             "a NUL decoded");
            }
        }
        break;
    }
    }
    // The same bytes as a server's status line, as collect reads it.
    const std::string_view line = bytes.substr(0, bytes.find("\r\n"));
    if (const auto status = response_status(line)) {
        FUZZ_REQUIRE(line.starts_with("HTTP/1.1 ") || line.starts_with("HTTP/1.0 "),
                     "a status of another version");
        FUZZ_REQUIRE(*status >= 0 && *status <= 999 && line.size() >= 12, "status %d", *status);
        FUZZ_REQUIRE(std::to_string(*status + 1000).substr(1) == line.substr(9, 3),
                     "status %d is not its three digits", *status);
        FUZZ_REQUIRE(line.size() == 12 || line[12] == ' ', "a status of more digits");
    }
    return 0;
}
