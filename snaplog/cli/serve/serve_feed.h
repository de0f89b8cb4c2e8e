// The record feed of snaplog serve: a log's identity and its whole records
// from a record number on, then new ones as they come, until the log is
// replaced, the client goes, or the server stops (feed_format.h gives the lines).
#pragma once

#include "net/http_server.h"
#include "serve/serve_request.h"

#include <cstdint>
#include <filesystem>

namespace snaplog::cli {

// The record number of /api/feed's from= (0 when not given). Throws
// BadRequest for another parameter, a repeated one, or a value that is not a
// whole number.
std::uint64_t parse_feed_request(const QueryParams& params);

// Follows the log at `path` (looking every `interval` seconds) and writes the
// feed from record `from` to `writer`; returns when the feed has ended.
void run_feed(const std::filesystem::path& path, std::uint64_t from, double interval,
              StreamWriter& writer);

} // namespace snaplog::cli
