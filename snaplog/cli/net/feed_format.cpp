// Writing the lines of the record feed.
#include "net/feed_format.h"

#include "net/hex_text.h"
#include "shared/log_identity.h"

#include <algorithm>
#include <charconv>

namespace snaplog::cli {

// Builds the feed's text: JSON string escapes, the object that identifies a log with its optional
// tags, and the lines that wrap it or carry a record. Each function ending in _line gives one
// complete line with its newline, and both the start and replaced lines get their log object from
// feed_log_json(). Tags are first turned into rows of text by feed_tags(), and feed_tags_fault()
// tells whether those rows can be carried; the line writers do not check that themselves.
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

FeedTags feed_tags(const TagFile& tags, std::string file) {
    FeedTags out{std::move(file), {{"address", "name", "unit", "scale", "offset", "decimals", "type"}}};
    // to_chars without a precision gives the shortest text that reads back as the same double,
    // such as 0.1, and takes no account of the locale. 32 characters hold any double in that form.
    const auto number = [](double v) {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, v).ptr;
        return std::string(text, end);
    };
    for (const Tag& t : tags.tags) {
        // The fields must stay in the order of the header row above. Negative decimals and a
        // missing type become empty texts, so each row still has seven fields.
        out.rows.push_back({t.address, t.name, t.unit, number(t.scale), number(t.offset),
                            t.decimals < 0 ? std::string() : std::to_string(t.decimals),
                            t.type ? std::string(kind_word(*t.type)) : std::string()});
    }
    return out;
}

namespace {

// Counts 0x7F as a control byte but lets bytes from 0x80 up pass, since tag texts are 8-bit.
bool has_control_byte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

} // namespace

// Returns the first fault found, checking the name, then the fields, then the total size. Refusing
// '/', '\' and ':' as well as "." and ".." keeps the name from pointing into another folder or
// drive.
std::string feed_tags_fault(const FeedTags& tags) {
    if (tags.file.empty() || tags.file.size() > max_feed_tag_file_name ||
        has_control_byte(tags.file) || tags.file.find_first_of("/\\:") != std::string::npos ||
        tags.file == "." || tags.file == "..") {
        return "the tag file's name is no file's name";
    }
    for (std::size_t i = 0; i < tags.rows.size(); ++i) {
        for (const std::string& field : tags.rows[i]) {
            if (has_control_byte(field)) {
                // Rows are counted from 1 with the header row included, so the first tag is row 2.
                return "row " + std::to_string(i + 1) + " of the tag file holds a control byte";
            }
        }
    }
    // The limit applies to the quoted row text, with its quotes, commas and newlines, not to the
    // longer or shorter JSON that the feed sends.
    if (tag_rows_text(tags.rows).size() > max_feed_tags) {
        return "the tag file's rows are over " + std::to_string(max_feed_tags / 1024) + " KiB";
    }
    return {};
}

std::string tag_rows_text(const std::vector<std::vector<std::string>>& rows) {
    std::string text;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            text += i > 0 ? ",\"" : "\"";
            for (const char c : row[i]) {
                text += c;
                // A quote inside a field is doubled, as CSV does: the field 5" pipe is written as
                // "5"" pipe".
                if (c == '"') {
                    text += '"';
                }
            }
            text += '"';
        }
        text += '\n';
    }
    return text;
}

std::string feed_log_json(const Log& log, std::string_view name, const FeedTags* tags) {
    std::string out = "{\"name\":" + feed_text_json(name) + ",\"header\":\"";
    append_hex(out, log.header().bytes.data(), log.header().bytes.size());
    out += "\",\"address_block\":\"";
    append_hex(out, log.address_block().data(), log.address_block().size());
    out += "\",\"first\":";
    // A log with no records yet has no first record to show, so the member is null instead of a
    // hex text.
    if (log.record_count() > 0) {
        RecordCursor cursor = log.records(0, 1);
        const auto r = cursor.next();
        out += '"';
        append_hex(out, r->bytes().data(), r->bytes().size());
        out += '"';
    } else {
        out += "null";
    }
    out += ",\"records\":" + std::to_string(log.record_count());
    // With no tags both members are left out altogether, rather than sent empty.
    if (tags != nullptr) {
        out += ",\"tag_file\":" + feed_text_json(tags->file) + ",\"tags\":[";
        for (std::size_t r = 0; r < tags->rows.size(); ++r) {
            out += r > 0 ? ",[" : "[";
            for (std::size_t i = 0; i < tags->rows[r].size(); ++i) {
                if (i > 0) {
                    out += ',';
                }
                out += feed_text_json(tags->rows[r][i]);
            }
            out += ']';
        }
        out += ']';
    }
    return out + "}";
}

std::string feed_start_line(const Log& log, std::string_view name, const FeedTags* tags) {
    return "{\"feed\":" + std::to_string(feed_version) + ",\"log\":" +
           feed_log_json(log, name, tags) + "}\n";
}

void append_feed_record_line(std::string& out, const RecordView& record) {
    // The longest line: its number (20 digits) and 10 digits and a comma a
    // word, with the braces; written in place, with no text made per number.
    const auto bytes = record.bytes();
    const std::size_t words = bytes.size() / 4;
    const std::size_t at = out.size();
    // Grows the string once to the upper bound and cuts it at the end. The fixed text takes 14
    // characters, within the 16 allowed; three words reserve 16 + 20 + 33 = 69. Record 7 with
    // words 5, 0 and 12 uses only 21 of them.
    out.resize(at + 16 + 20 + 11 * words);
    // Taken after the resize, which may move the string's buffer.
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
    // Drops the unused room; what `out` held before the call is untouched, so lines can be
    // gathered in one string.
    out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string feed_alive_line(std::uint64_t records) {
    return "{\"alive\":" + std::to_string(records) + "}\n";
}

std::string feed_replaced_line(const Log& log, std::string_view name, const FeedTags* tags) {
    return "{\"end\":\"replaced\",\"log\":" + feed_log_json(log, name, tags) + "}\n";
}

std::string feed_end_line(std::string_view reason, std::string_view why) {
    std::string out = "{\"end\":" + feed_text_json(reason);
    // An empty reason text leaves the member out, which gives the short form used for an end that
    // needs no explanation.
    if (!why.empty()) {
        out += ",\"why\":" + feed_text_json(why);
    }
    return out + "}\n";
}

} // namespace snaplog::cli
