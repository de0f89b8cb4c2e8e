// What serve answers / and /api/data with, side by side: the trend JSON of a
// range of the log (as it is at the request) or of the collect database of
// --db (read on a connection of its own, sampled as plot --db samples).
//
//   std::string why;
//   auto admit = [](std::size_t columns) { return points_that_fit(columns); };
//   auto json = stored ? stored_data_json(options, request, admit, why)
//                      : log_data_json(options, tags, times_in_order, request, admit, why);
//   if (!json) { /* 503, why */ }
#pragma once

#include "serve/serve_request.h"
#include "trend/trend_options.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace snaplog::cli {

// Given the number of columns of an answer once they are known, the points
// to sample (at most the request's); what it throws goes through.
using AdmitAnswer = std::function<std::size_t(std::size_t columns)>;

// The trend JSON of the records of `request` in the log of options.view,
// with the tags `tags` (may be null), or nullopt with `why` when the log
// cannot be read now. With `times_in_order` (the follower saw no time go
// back) a time range is found by its times, else every record is looked at.
std::optional<std::string> log_data_json(const TrendOptions& options, const TagFile* tags,
                                         bool times_in_order, const DataRequest& request,
                                         const AdmitAnswer& admit, std::string& why);

// The trend JSON of the rows of `request` within --from and --to, with the
// columns of the whole range, or nullopt with `why` when the database cannot
// be read now.
std::optional<std::string> stored_data_json(const TrendOptions& options, const DataRequest& request,
                                            const AdmitAnswer& admit, std::string& why);

// Throws BadRequest for what a database's rows do not have: record numbers
// (first, last) and the record axis; they are numbered within each log.
void expect_time_request(const DataRequest& request);

} // namespace snaplog::cli
