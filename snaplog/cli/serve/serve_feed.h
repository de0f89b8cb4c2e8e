// The record feed of snaplog serve: a log's identity and its whole records
// from a record number on, then new ones as they come, until the log is
// replaced, the client goes, or the server stops (feed_format.h gives the lines).
#pragma once

#include "net/feed_format.h"
#include "net/http_server.h"
#include "serve/serve_request.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace snaplog::cli {

// The record number of /api/feed's from= (0 when not given). Throws
// BadRequest for another parameter, a repeated one, or a value that is not a
// whole number.
std::uint64_t parse_feed_request(const QueryParams& params);

// The place that an open feed holds: when it sent a record last (or
// opened), and whether it must give way to a newer feed.
struct FeedPlace {
    std::atomic<std::int64_t> last_record{0}; // steady clock ticks
    std::atomic<bool> give_way{false};
};

// The feeds' places: `max` feeds hold one at once. When all are held, a new
// feed takes the place of the idlest (the one whose last record, or whose
// start when it sent none, is oldest), which ends at its next look at the
// log; a new feed is refused only while `max` more are still giving way.
class FeedPlaces {
public:
    explicit FeedPlaces(std::size_t max) : max_(max) {}
    // A place for a new feed, nullptr when none can be had.
    std::shared_ptr<FeedPlace> take();
    // Gives a place back, once its feed has ended (or never ran).
    void give_back(const std::shared_ptr<FeedPlace>& place);
    std::size_t max() const { return max_; }

private:
    std::size_t max_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<FeedPlace>> held_;
};

// Follows the log at `path` (looking every `interval` seconds) and writes the
// feed from record `from` to `writer`, each log named with the tags `tags`
// (none when null); returns when the feed has ended, or at once when its
// `place` must give way (the connection then ends without an end line, as a
// cut one does: the collector asks again).
void run_feed(const std::filesystem::path& path, std::uint64_t from, double interval,
              StreamWriter& writer, FeedPlace& place, const FeedTags* tags = nullptr);

} // namespace snaplog::cli
