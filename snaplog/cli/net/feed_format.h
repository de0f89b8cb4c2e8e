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
// or null,"records":N}: what a log is known by (its header as stored, with
// its creation time, its address texts as stored, 13 bytes each, and its
// first record once there is one) and how many whole records it holds.
// Texts are 8-bit bytes, each byte below 0x20 or above 0x7E written as \u00XX.
#pragma once

#include "snaplog/reader.h"

#include <string>
#include <string_view>

namespace snaplog::cli {

constexpr int feed_version = 1;

// The identity object LOG of `log` (named `name`).
std::string feed_log_json(const Log& log, std::string_view name);

// The lines (each with its '\n').
std::string feed_start_line(const Log& log, std::string_view name);
void append_feed_record_line(std::string& out, const RecordView& record);
std::string feed_alive_line(std::uint64_t records);
std::string feed_replaced_line(const Log& log, std::string_view name);
std::string feed_end_line(std::string_view reason, std::string_view why = {});

// `bytes` as a JSON string whose escapes keep every byte (\u00XX for the
// control bytes and those above 0x7E).
std::string feed_text_json(std::string_view bytes);

} // namespace snaplog::cli
