// The parameters of snaplog serve's /api/data on arbitrary query texts: a
// request is either refused with a message (400) or gives a range whose
// from is not later than its to (and first not after last), a number of
// points within the bounds and an axis only when one was named;
// a path that takes no parameters refuses any. The text is split as a query
// string is (name=value pairs between '&'); decoding is the HTTP layer's.
#include "serve/serve_request.h"

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

snaplog::cli::QueryParams split_query(std::string_view text) {
    snaplog::cli::QueryParams params;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        const std::size_t eq = pair.find('=');
        params.emplace(std::string(pair.substr(0, eq)), eq == std::string_view::npos
                                                            ? std::string()
                                                            : std::string(pair.substr(eq + 1)));
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    }
    return params;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte chooses the server's bound on points: 10 to 265.
    const std::size_t max_points = 10 + data[0];
    const auto params = split_query({reinterpret_cast<const char*>(data) + 1, size - 1});
    try {
        const snaplog::cli::DataRequest r = snaplog::cli::parse_data_request(params, max_points);
        FUZZ_REQUIRE(r.points >= 10 && r.points <= max_points, "points %zu", r.points);
        FUZZ_REQUIRE(!r.from || !r.to || *r.from <= *r.to, "from after to");
        FUZZ_REQUIRE(!r.first || !r.last || *r.first <= *r.last, "first after last");
        for (const auto& [name, value] : params) {
            FUZZ_REQUIRE(name == "from" || name == "to" || name == "points" || name == "x" ||
                             name == "first" || name == "last",
                         "an unknown parameter was taken");
            FUZZ_REQUIRE(params.count(name) == 1, "a repeated parameter was taken");
        }
        FUZZ_REQUIRE(params.count("from") == (r.from ? 1u : 0u) &&
                         params.count("to") == (r.to ? 1u : 0u) &&
                         params.count("first") == (r.first ? 1u : 0u) &&
                         params.count("last") == (r.last ? 1u : 0u) &&
                         params.count("x") == (r.axis ? 1u : 0u),
                     "the range does not follow the parameters");
    } catch (const snaplog::cli::BadRequest& e) {
        FUZZ_REQUIRE(e.what()[0] != '\0', "a refusal without a message");
    }
    try {
        snaplog::cli::expect_no_params(params);
        FUZZ_REQUIRE(params.empty(), "parameters taken where none are");
    } catch (const snaplog::cli::BadRequest&) {
        FUZZ_REQUIRE(!params.empty(), "no parameters refused");
    }
    return 0;
}
