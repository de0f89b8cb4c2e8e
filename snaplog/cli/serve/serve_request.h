// The parameters that snaplog serve takes from a request, checked: a request
// chooses a time range and a number of points, never a file.
#pragma once

#include "trend/trend_sampler.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace snaplog::cli {

// A request that cannot be served as asked: answered 400 with the message.
class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Query parameters by name, as the HTTP layer decodes them (a name may repeat).
using QueryParams = std::multimap<std::string, std::string>;

struct DataRequest {
    std::optional<std::int64_t> from; // seconds since 1970
    std::optional<std::int64_t> to;
    std::size_t points = 0;
    std::optional<TrendAxis> axis;      // x: time or record
    std::optional<std::uint64_t> first; // records from, to (numbers in the log, from 0)
    std::optional<std::uint64_t> last;
};

// The parameters of /api/data: from and to (seconds since 1970, or ISO 8601
// as the command line takes them; without a zone UTC), points (10 up to
// `max_points`, which is also the default), x (time or record), first and
// last (record numbers). Throws BadRequest for a name other than these, a
// name given twice, a value that is not a time or a number in range, from
// later than to, or first after last.
DataRequest parse_data_request(const QueryParams& params, std::size_t max_points);

// Throws BadRequest unless `params` is empty (for paths that take none).
void expect_no_params(const QueryParams& params);

} // namespace snaplog::cli
