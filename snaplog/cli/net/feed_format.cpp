// Writing the lines of the record feed.
#include "net/feed_format.h"

#include "net/hex_text.h"
#include "shared/log_identity.h"

#include <algorithm>
#include <charconv>

namespace snaplog::cli {

std::string feed_text_json(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e || c == '"' || c == '\\') {
            out += "\\u00";
            append_hex(out, &u, 1);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string feed_log_json(const Log& log, std::string_view name) {
    std::string out = "{\"name\":" + feed_text_json(name) + ",\"header\":\"";
    append_hex(out, log.header().bytes.data(), log.header().bytes.size());
    out += "\",\"address_block\":\"";
    append_hex(out, log.address_block().data(), log.address_block().size());
    out += "\",\"first\":";
    if (log.record_count() > 0) {
        RecordCursor cursor = log.records(0, 1);
        const auto r = cursor.next();
        out += '"';
        append_hex(out, r->bytes().data(), r->bytes().size());
        out += '"';
    } else {
        out += "null";
    }
    return out + ",\"records\":" + std::to_string(log.record_count()) + "}";
}

std::string feed_start_line(const Log& log, std::string_view name) {
    return "{\"feed\":" + std::to_string(feed_version) + ",\"log\":" + feed_log_json(log, name) +
           "}\n";
}

void append_feed_record_line(std::string& out, const RecordView& record) {
    // The longest line: its number (20 digits) and 10 digits and a comma a
    // word, with the braces; written in place, with no text made per number.
    const auto bytes = record.bytes();
    const std::size_t words = bytes.size() / 4;
    const std::size_t at = out.size();
    out.resize(at + 16 + 20 + 11 * words);
    char* p = out.data() + at;
    char* const end = out.data() + out.size();
    constexpr std::string_view head = "{\"n\":";
    constexpr std::string_view list = ",\"w\":[";
    p = std::copy(head.begin(), head.end(), p);
    p = std::to_chars(p, end, record.index()).ptr;
    p = std::copy(list.begin(), list.end(), p);
    for (std::size_t i = 0; i < words; ++i) {
        if (i > 0) {
            *p++ = ',';
        }
        p = std::to_chars(p, end, record_word(bytes, i)).ptr;
    }
    *p++ = ']';
    *p++ = '}';
    *p++ = '\n';
    out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string feed_alive_line(std::uint64_t records) {
    return "{\"alive\":" + std::to_string(records) + "}\n";
}

std::string feed_replaced_line(const Log& log, std::string_view name) {
    return "{\"end\":\"replaced\",\"log\":" + feed_log_json(log, name) + "}\n";
}

std::string feed_end_line(std::string_view reason, std::string_view why) {
    std::string out = "{\"end\":" + feed_text_json(reason);
    if (!why.empty()) {
        out += ",\"why\":" + feed_text_json(why);
    }
    return out + "}\n";
}

} // namespace snaplog::cli
