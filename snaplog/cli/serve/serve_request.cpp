// Checking the parameters of serve's requests (standard library only, so
// that the fuzz target builds it alone).
#include "serve/serve_request.h"

#include "shared/text.h"
#include "shared/time_writer.h"

#include <charconv>

namespace snaplog::cli {

namespace {

// The value as it may appear in a message: printable, and not too long.
std::string shown(const std::string& value) {
    constexpr std::size_t longest = 40;
    // The cut counts bytes of the raw value and comes before display_text(), so a 50-byte value
    // shows its first 40 bytes and "...", however long they become when made printable.
    std::string text = display_text(value.substr(0, longest));
    return value.size() > longest ? text + "..." : text;
}

std::int64_t time_value(const std::string& name, const std::string& value) {
    const auto t = parse_time(value, false);
    if (!t) {
        throw BadRequest(name + "=" + shown(value) +
                         ": not a time (seconds since 1970, or ISO 8601 such as "
                         "2024-05-01T12:00:00Z)");
    }
    return *t;
}

std::size_t points_value(const std::string& value, std::size_t max_points) {
    std::size_t n = 0;
    const char* end = value.data() + value.size();
    const auto [p, ec] = std::from_chars(value.data(), end, n);
    // from_chars takes no leading space or sign and stops at the first other character, so `p !=
    // end` refuses "100abc". An empty value or one too large for size_t sets `ec`, and "9" fails
    // the lower limit.
    if (ec != std::errc{} || p != end || n < 10 || n > max_points) {
        throw BadRequest("points=" + shown(value) + ": not a whole number from 10 to " +
                         std::to_string(max_points));
    }
    return n;
}

std::uint64_t record_value(const std::string& name, const std::string& value) {
    std::uint64_t n = 0;
    const char* end = value.data() + value.size();
    const auto [p, ec] = std::from_chars(value.data(), end, n);
    // "0" passes, as records count from 0, while "-1", "5x" and an empty value fail. Whether the
    // log has such a record is not checked here.
    if (ec != std::errc{} || p != end) {
        throw BadRequest(name + "=" + shown(value) + ": not a record number");
    }
    return n;
}

// The match is exact: "Time" or an empty value is refused.
TrendAxis axis_value(const std::string& value) {
    if (value == "time") {
        return TrendAxis::time;
    }
    if (value == "record") {
        return TrendAxis::record;
    }
    throw BadRequest("x=" + shown(value) + ": not time or record");
}

} // namespace

DataRequest parse_data_request(const QueryParams& params, std::size_t max_points) {
    DataRequest r;
    // Set before the loop, so that a points parameter replaces it and its absence leaves the
    // maximum.
    r.points = max_points;
    for (const auto& [name, value] : params) {
        // Counted over the whole map, so a repeated name is refused when first met, before its
        // value is parsed.
        if (params.count(name) > 1) {
            throw BadRequest(shown(name) + " is given more than once");
        }
        if (name == "from") {
            r.from = time_value(name, value);
        } else if (name == "to") {
            r.to = time_value(name, value);
        } else if (name == "points") {
            r.points = points_value(value, max_points);
        } else if (name == "x") {
            r.axis = axis_value(value);
        } else if (name == "first") {
            r.first = record_value(name, value);
        } else if (name == "last") {
            r.last = record_value(name, value);
        } else {
            throw BadRequest("unknown parameter " + shown(name) +
                             " (this path takes from, to, points, x, first and last)");
        }
    }
    // Compared only when both ends are given, and only after the loop, when both have been parsed.
    // Equal ends pass, so from=100 with to=100 is a valid request.
    if (r.from && r.to && *r.from > *r.to) {
        throw BadRequest("from is later than to");
    }
    if (r.first && r.last && *r.first > *r.last) {
        throw BadRequest("first is after last");
    }
    return r;
}

void expect_no_params(const QueryParams& params) {
    if (!params.empty()) {
        // The map is sorted, so with several parameters the message names the first by name, not
        // by place in the request.
        throw BadRequest("unknown parameter " + shown(params.begin()->first) +
                         " (this path takes none)");
    }
}

} // namespace snaplog::cli
