// Reading a record feed (feed_format.h) as a collector does: bytes as they
// arrive in, checked events out. A feed comes from another machine, so
// every line is checked strictly and bounded; anything else ends the feed
// with a FeedError, never a crash or unbounded memory.
#pragma once

#include "snaplog/reader.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace snaplog::cli {

// A line longer than this ends the feed.
constexpr std::size_t max_feed_line = 4 * 1024 * 1024;

class FeedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a log is known by, as the feed gives it.
struct FeedLog {
    std::string name;
    std::array<unsigned char, header_size> header{};
    std::vector<unsigned char> address_block; // 13 bytes a column, as stored
    std::optional<std::vector<std::uint32_t>> first; // record 0's words, once there is one
    std::uint64_t records = 0;

    std::size_t columns() const { return address_block.size() / address_text_size; }
    // The address texts (each of the block's 13 bytes up to its first NUL).
    std::vector<std::string> addresses() const;
};

struct FeedEvent {
    enum class Kind { start, record, alive, end };
    Kind kind = Kind::start;
    FeedLog log;                      // start; end "replaced": the new log
    std::uint64_t number = 0;         // record: its number; alive: the records the log holds
    std::vector<std::uint32_t> words; // record: the time, then one word per address
    std::string reason;               // end: "replaced", "unreadable" or "stopping"
    std::string why;                  // end "unreadable": the server's reason
};

class FeedParser {
public:
    // A feed asked for from record `from`.
    explicit FeedParser(std::uint64_t from) : next_(from) {}

    // The events of the whole lines in `bytes` (with what came before).
    // Throws FeedError for a malformed line or one over max_feed_line, a first
    // line that is not the start, a second start, records out of order or
    // with a word count other than the log's, or anything after the end.
    std::vector<FeedEvent> take(std::string_view bytes);

    bool ended() const { return ended_; }
    // The number of the next record expected.
    std::uint64_t next() const { return next_; }

private:
    FeedEvent line_event(std::string_view line);
    // Reads `line` as a record line in the very form the server writes
    // ({"n":K,"w":[W,...]} with K the next record and the log's word count)
    // into `event`. False for any other line, which then takes the whole
    // reading and its checks.
    bool record_as_written(std::string_view line, FeedEvent& event);

    std::string partial_;
    std::uint64_t next_;
    std::size_t words_ = 0; // per record, known from the start line
    bool started_ = false;
    bool ended_ = false;
};

} // namespace snaplog::cli
