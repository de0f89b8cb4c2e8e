// The record feed of snaplog serve (GET /api/feed?from=K), as the server
// writes it: NDJSON, one object a line, in this order:
//   {"feed":1,"log":LOG}                 the log followed, first
//   {"n":K,"w":[W0,W1,...]}              record K, its 32-bit words as stored
//                                        (W0 the time), one line a record in order
//   {"alive":N}                          nothing new for a while; the log holds N
//   {"end":"replaced","log":LOG}         the log was replaced by LOG; the feed ends
//   {"end":"unreadable","why":TEXT}      no readable log at the path; the feed ends
//   {"end":"stopping"}                   the server stops; the feed ends
// where LOG is {"name":TEXT,"header":HEX,"address_block":HEX,"first":HEX
// or null,"records":N[,"tag_file":TEXT,"tags":ROWS]}: what a log is known by
// (its header as stored, with its creation time, its address texts as
// stored, 13 bytes each, and its first record once there is one), how many
// whole records it holds, and the tag file that the server applies to it
// when it applies one: the file's name (no folder) and its rows, each a list
// of texts, the header row first:
//   [["address","name","unit","scale","offset","decimals","type"],
//    ["N7:1","Fill level","%","0.1","0","1",""], ...]
// (every tag as the server read it: numbers in their shortest exact form, a
// field the tag left empty empty). A reader that knows no tags skips both
// members, as it skips any member it does not know.
// Texts are 8-bit bytes, each byte below 0x20 or above 0x7E written as \u00XX.
#pragma once

#include "snaplog/reader.h"
#include "snaplog/tags.h"

#include <string>
#include <string_view>
#include <vector>

namespace snaplog::cli {

constexpr int feed_version = 1;

// The most bytes of tag file text a feed carries: its rows as tag_rows_text()
// writes them. Far more than the tags of any log the feed can carry.
constexpr std::size_t max_feed_tags = 1024 * 1024;
// The longest name of a tag file in a feed.
constexpr std::size_t max_feed_tag_file_name = 255;

// A tag file as the feed carries it.
struct FeedTags {
    std::string file;                        // the file's name, without its folder
    std::vector<std::vector<std::string>> rows; // the header row, then one row a tag
};

// The rows of `tags`, with `file` as its name.
FeedTags feed_tags(const TagFile& tags, std::string file);
// Why `tags` cannot go in a feed (a name that is no file's, a field with a
// control byte, text over max_feed_tags), or empty when it can.
std::string feed_tags_fault(const FeedTags& tags);
// The rows as the text of a tag file: every field quoted, a line a row.
std::string tag_rows_text(const std::vector<std::vector<std::string>>& rows);

// The identity object LOG of `log` (named `name`), with `tags` (none when null).
std::string feed_log_json(const Log& log, std::string_view name, const FeedTags* tags = nullptr);

// The lines (each with its '\n').
std::string feed_start_line(const Log& log, std::string_view name, const FeedTags* tags = nullptr);
void append_feed_record_line(std::string& out, const RecordView& record);
std::string feed_alive_line(std::uint64_t records);
std::string feed_replaced_line(const Log& log, std::string_view name,
                               const FeedTags* tags = nullptr);
std::string feed_end_line(std::string_view reason, std::string_view why = {});

// `bytes` as a JSON string whose escapes keep every byte (\u00XX for the
// control bytes and those above 0x7E).
std::string feed_text_json(std::string_view bytes);

} // namespace snaplog::cli
