// Reading a record feed (feed_format.h) as a collector does: bytes as they
// arrive in, checked events out. A feed comes from another machine, so
// every line is checked strictly and bounded; anything else ends the feed
// with a FeedError, never a crash or unbounded memory.
#pragma once

#include "shared/log_identity.h"
#include "snaplog/reader.h"
#include "snaplog/tags.h"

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
// The most values (numbers, texts, lists, objects, an object's names) a line
// other than a record as the server writes it may hold. The widest line a
// server writes is a start with its tag file: rows of 7 fields of at least
// 3 bytes each within max_feed_tags, so about 400 000 values; a hostile line
// of max_feed_line bytes could hold 1.4 million.
constexpr std::size_t max_feed_values = 1024 * 1024;
// The most members an object of a line may have. The feed's objects have a
// dozen; a name given twice is looked for among those before it, so the
// bound keeps that search's cost linear in the line.
constexpr std::size_t max_feed_members = 64;

class FeedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The most records a log of `columns` columns can hold: as many as fit in a
// file of 2^63 - 1 bytes after its header and address texts.
std::uint64_t max_log_records(std::size_t columns) noexcept;

// A log as the feed names it. The identity has been checked against itself:
// a log's header (identity text, version, type, a column count within
// max_columns) with that many address texts, a first record of the log's
// size when `records` > 0 and none when 0, and `records` within
// max_log_records(). Its tags, when the server sent them, are a sound tag
// file (read by the rules of a tag file on disk) of a file's name, with no
// control byte in any field, within max_feed_tags.
struct FeedLog {
    std::string name;
    LogIdentity identity; // first_record empty while the log holds none
    std::uint64_t records = 0;
    std::optional<TagFile> tags; // the tag file the server applies; its name that of the file

    bool has_first() const { return !identity.first_record.empty(); }
    std::size_t columns() const { return identity.columns(); }
    // The address texts (each of the block's 13 bytes up to its first NUL).
    std::vector<std::string> addresses() const;
    // The first record's words (none while the log holds no record).
    std::vector<std::uint32_t> first_words() const;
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
    // Throws FeedError for a malformed line, one over max_feed_line or one of
    // more than max_feed_values values, a first
    // line that is not the start, a log that is none (FeedLog) or whose tags
    // cannot be read (FeedError "the feed's tag file ...: why"), a second
    // start, records out of order or with a word count other than the log's,
    // a record 0 other than the start's first record, a record count past
    // max_log_records(), or anything after the end.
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
    void check_record(const FeedEvent& event) const;

    std::string partial_;
    std::uint64_t next_;
    std::size_t words_ = 0; // per record, known from the start line
    std::uint64_t most_ = 0; // the most records the log can hold
    std::vector<unsigned char> first_; // the start's first record, as stored
    bool started_ = false;
    bool ended_ = false;
};

} // namespace snaplog::cli
