// Reading the record feed: a small strict JSON reader for its lines (objects,
// arrays, texts, whole numbers, null) and the checks of their order.
#include "net/feed_parser.h"

#include "net/feed_format.h"
#include "net/hex_text.h"
#include "snaplog/little_endian.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <utility>

namespace snaplog::cli {

namespace {

// Turns the bytes of a record feed into checked events. take() gathers bytes in partial_ up to a
// newline and hands the whole line to line_event(), which first tries record_as_written() on the
// text itself and otherwise has JsonReader read it into a Tree, whose values are then looked up
// and checked through Json. The start line sets words_, most_ and first_, against which later
// records are held, while next_ keeps the record numbers in sequence. A broken rule throws
// FeedError, and after an end line no further line is accepted.
constexpr int max_depth = 4;

// A line's values, read into one flat list in the order they are written:
// each value is followed by those inside it (an object's as name, value,
// name, value...), and knows where its own end. A value costs 16 bytes and
// its texts their bytes, so a line's tree stays within a few times the line.
struct Tree {
    enum class Type : std::uint8_t { null, number, text, array, object };
    // The line {"n":5,"w":[1,2]} gives seven nodes: the object at 0 with end 7, the name n at 1,
    // the 5 at 2, the name w at 3, the list at 4 with end 7, and its numbers at 5 and 6. A node
    // with nothing inside has its own index plus one as its end.
    struct Node {
        std::uint64_t value = 0; // number: it; text: offset << 32 | size in texts
        std::uint32_t end = 0;   // one past the last node inside this one
        Type type = Type::null;
    };
    std::vector<Node> nodes;
    std::string texts; // every text's bytes, escapes undone
};

// One value of a Tree.
class Json {
public:
    using Type = Tree::Type;

    // Holds an index and not a node's address, because the node list moves when it grows. The tree
    // must outlive every Json made from it.
    Json(const Tree& tree, std::uint32_t index) : tree_(&tree), index_(index) {}

    Type type() const { return node().type; }
    std::uint64_t number() const { return node().value; }
    // The view points into the tree's texts, so it has to be used or copied before another text is
    // read into the tree. It has a meaning for text nodes only, as a number uses all 64 bits for
    // itself.
    std::string_view text() const {
        return std::string_view(tree_->texts)
            .substr(static_cast<std::size_t>(node().value >> 32),
                    static_cast<std::size_t>(node().value & 0xffffffffu));
    }

    // An array's items (an object's names and values, in turn).
    class Items {
    public:
        class iterator {
        public:
            iterator(const Tree& tree, std::uint32_t index) : tree_(&tree), index_(index) {}
            Json operator*() const { return Json(*tree_, index_); }
            // Steps over an item with all that is nested in it, so from one row of tags it lands
            // on the next row and not on the row's first field. The last item's end equals its
            // parent's, which is where the walk stops.
            iterator& operator++() {
                index_ = tree_->nodes[index_].end;
                return *this;
            }
            bool operator!=(const iterator& other) const { return index_ != other.index_; }

        private:
            const Tree* tree_;
            std::uint32_t index_;
        };
        iterator begin() const { return {*tree_, first_}; }
        iterator end() const { return {*tree_, end_}; }

    private:
        friend class Json;
        Items(const Tree& tree, std::uint32_t first, std::uint32_t end)
            : tree_(&tree), first_(first), end_(end) {}
        const Tree* tree_;
        std::uint32_t first_;
        std::uint32_t end_;
    };
    Items items() const { return Items(*tree_, index_ + 1, node().end); }

    // The member called `name`, or none.
    std::optional<Json> member(std::string_view name) const {
        if (type() != Type::object) {
            return std::nullopt;
        }
        // Names and values alternate: a name's end is the index of its value, and that value's end
        // is the index of the next name.
        for (std::uint32_t i = index_ + 1; i != node().end;) {
            const std::uint32_t value = tree_->nodes[i].end;
            if (Json(*tree_, i).text() == name) {
                return Json(*tree_, value);
            }
            i = tree_->nodes[value].end;
        }
        return std::nullopt;
    }

private:
    const Tree::Node& node() const { return tree_->nodes[index_]; }
    const Tree* tree_;
    std::uint32_t index_;
};

// Being noreturn, it lets a function end on a failure without a return value, and lets the code
// after a check rely on what was checked.
[[noreturn]] void fail(const std::string& why) {
    throw FeedError("the feed is malformed: " + why);
}

class JsonReader {
public:
    explicit JsonReader(std::string_view s, Tree& tree) : s_(s), tree_(tree) {
        tree_.nodes.clear();
        tree_.texts.clear();
    }

    // The line's value (the tree's first node).
    Json whole() {
        value(0);
        if (pos_ != s_.size()) {
            fail("bytes after the line's object");
        }
        return Json(tree_, 0);
    }

private:
    // Past the end this gives a NUL, which starts no value and matches no separator, so most
    // callers need no bounds check of their own.
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    void expect(char c) {
        if (peek() != c || pos_ >= s_.size()) {
            fail(std::string("expected '") + c + "'");
        }
        ++pos_;
    }

    // A new node of `type`, within max_feed_values; its index.
    std::uint32_t add(Json::Type type, std::uint64_t value = 0) {
        std::vector<Tree::Node>& nodes = tree_.nodes;
        if (nodes.size() >= max_feed_values) {
            fail("a line of more than " + std::to_string(max_feed_values) + " values");
        }
        // Growth is done here and not left to push_back so that the capacity asked for is bounded
        // too: it starts at 64, doubles, and stops at max_feed_values.
        if (nodes.size() == nodes.capacity()) {
            nodes.reserve(std::min(std::max<std::size_t>(64, nodes.size() * 2), max_feed_values));
        }
        const auto index = static_cast<std::uint32_t>(nodes.size());
        nodes.push_back({value, index + 1, type});
        return index;
    }

    // Moves the end of a list or object past all nodes added so far, so it must run once the
    // nested value is complete.
    void close(std::uint32_t index) {
        tree_.nodes[index].end = static_cast<std::uint32_t>(tree_.nodes.size());
    }

    // The first byte decides the form, and pos_ is left just past the value. No blanks are
    // skipped, so a space between tokens or a carriage return before the newline fails the line.
    void value(int depth) {
        // The feed's deepest value just fits: the line's object is at depth 0, log at 1, tags at
        // 2, a row at 3 and its field at 4. The limit also bounds the recursion, whatever the line
        // holds.
        if (depth > max_depth) {
            fail("nested too deep");
        }
        const char c = peek();
        if (c == '{') {
            object(depth);
            return;
        }
        if (c == '[') {
            array(depth);
            return;
        }
        if (c == '"') {
            text();
            return;
        }
        if (c >= '0' && c <= '9') {
            number();
            return;
        }
        if (s_.substr(pos_, 4) == "null") {
            pos_ += 4;
            add(Json::Type::null);
            return;
        }
        fail("an unexpected value");
    }

    void object(int depth) {
        const std::uint32_t index = add(Json::Type::object);
        expect('{');
        if (peek() == '}') {
            ++pos_;
            return;
        }
        for (std::size_t members = 1;; ++members) {
            // Counted before the member is read, so a 65th one is refused before its name is
            // compared with the others.
            if (members > max_feed_members) {
                fail("an object of more than " + std::to_string(max_feed_members) + " members");
            }
            const std::uint32_t name = text();
            expect(':');
            if (Json(tree_, index).member(Json(tree_, name).text())) {
                fail("a member given twice");
            }
            // (The new name, not yet inside the object, is passed over.)
            value(depth + 1);
            // Takes the member into the object at once, since the search for a repeated name runs
            // only up to the object's current end.
            close(index);
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            expect('}');
            return;
        }
    }

    void array(int depth) {
        const std::uint32_t index = add(Json::Type::array);
        expect('[');
        // An empty list keeps the end that add() gave it, one past itself, so items() has nothing
        // to walk.
        if (peek() == ']') {
            ++pos_;
            return;
        }
        for (;;) {
            value(depth + 1);
            close(index);
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            expect(']');
            return;
        }
    }

    // Reads digits only. A minus sign never gets here, and in 1.5 the reading stops at the dot,
    // which the caller then refuses because it wants a comma or a closing bracket.
    void number() {
        if (peek() == '0' && pos_ + 1 < s_.size() && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9') {
            fail("a number with a leading zero");
        }
        std::uint64_t n = 0;
        while (peek() >= '0' && peek() <= '9' && pos_ < s_.size()) {
            const auto digit = static_cast<std::uint64_t>(peek() - '0');
            // Tests for overflow before it can happen. With n at 1844674407370955161 a digit 5
            // still fits and gives UINT64_MAX, while a 6 lowers the limit to 1844674407370955160
            // and fails.
            if (n > (UINT64_MAX - digit) / 10) {
                fail("a number out of range");
            }
            n = n * 10 + digit;
            ++pos_;
        }
        add(Json::Type::number, n);
    }

    // A text whose \u00XX escapes stand for single bytes (the feed's 8-bit
    // texts); other escapes of a byte's worth, and no raw control bytes.
    // Its node's index.
    std::uint32_t text() {
        expect('"');
        std::string& out = tree_.texts;
        const std::size_t begin = out.size();
        for (;;) {
            if (pos_ >= s_.size()) {
                fail("an unended text");
            }
            const char c = s_[pos_++];
            if (c == '"') {
                // Offset and size each fit in 32 bits because undoing escapes never lengthens a
                // text and take() bounds the line. A text of 5 bytes at offset 3 is stored as 3 <<
                // 32 | 5.
                return add(Json::Type::text,
                           static_cast<std::uint64_t>(begin) << 32 | (out.size() - begin));
            }
            // The cast matters where char is signed: bytes from 0x80 up would be negative there
            // and be refused as control bytes.
            if (static_cast<unsigned char>(c) < 0x20) {
                fail("a control byte in a text");
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the line's last byte gives a NUL here and ends in the default case,
            // so the position past the end is never read from.
            const char e = peek();
            ++pos_;
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'u': {
                if (pos_ + 4 > s_.size()) {
                    fail("a short \\u escape");
                }
                int code = 0;
                for (int i = 0; i < 4; ++i) {
                    const int d = hex_digit(s_[pos_ + static_cast<std::size_t>(i)]);
                    if (d < 0) {
                        fail("a malformed \\u escape");
                    }
                    code = code * 16 + d;
                }
                if (code > 0xff) {
                    fail("a \\u escape beyond one byte");
                }
                out += static_cast<char>(code);
                pos_ += 4;
                break;
            }
            default: fail("an unknown escape");
            }
        }
    }

    std::string_view s_;
    Tree& tree_;
    std::size_t pos_ = 0;
};

std::uint64_t number_of(const Json& object, std::string_view name) {
    const std::optional<Json> v = object.member(name);
    if (!v || v->type() != Json::Type::number) {
        fail(std::string(name) + " is not a number");
    }
    return v->number();
}

std::string_view text_of(const Json& object, std::string_view name) {
    const std::optional<Json> v = object.member(name);
    if (!v || v->type() != Json::Type::text) {
        fail(std::string(name) + " is not a text");
    }
    return v->text();
}

std::vector<unsigned char> bytes_of_hex(std::string_view hex, std::string_view what) {
    // An even length is settled first so that hex[i + 1] below stays inside the text. The pair a7
    // then becomes 10 * 16 + 7 = 167.
    if (hex.size() % 2 != 0) {
        fail(std::string(what) + " is not hex");
    }
    std::vector<unsigned char> out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]);
        const int lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            fail(std::string(what) + " is not hex");
        }
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return out;
}

std::vector<std::uint32_t> words_of(const Json& array) {
    if (array.type() != Json::Type::array) {
        fail("w is not a list");
    }
    std::vector<std::uint32_t> words;
    for (const Json w : array.items()) {
        // The range is tested on the 64-bit number, since the cast below would silently drop the
        // upper bits. The count of words is left to the caller.
        if (w.type() != Json::Type::number || w.number() > UINT32_MAX) {
            fail("a word that is not a 32-bit number");
        }
        words.push_back(static_cast<std::uint32_t>(w.number()));
    }
    return words;
}

// Why `header` is no log's header with `texts` bytes of address texts after
// it, or empty when it is one.
std::string not_a_header(const std::array<unsigned char, header_size>& header, std::size_t texts) {
    if (std::string_view(reinterpret_cast<const char*>(header.data()), identity_text.size()) !=
        identity_text) {
        return "the header is not a log's (its identity text)";
    }
    const unsigned version = load_le16(header.data() + 8);
    if (version != supported_version) {
        return "the header is of version " + std::to_string(version) + ", not " +
               std::to_string(supported_version);
    }
    const std::int32_t type = load_le32_signed(header.data() + 20);
    if (type != supported_type) {
        return "the header's log type is " + std::to_string(type) + ", not " +
               std::to_string(supported_type);
    }
    const std::int32_t nitems = load_le32_signed(header.data() + 12);
    // A negative count must be refused before the cast to size_t below, which would turn it into a
    // huge number.
    if (nitems < 0 || nitems > max_columns) {
        return "the header's column count " + std::to_string(nitems) + " is out of range";
    }
    if (texts != address_text_size * static_cast<std::size_t>(nitems)) {
        return "the header says " + std::to_string(nitems) + " columns beside " +
               std::to_string(texts / address_text_size) + " address texts";
    }
    return {};
}

// The tag file of a log object's "tag_file" and "tags", or nullopt when it
// has neither.
std::optional<TagFile> tags_of(const Json& log) {
    const std::optional<Json> rows = log.member("tags");
    if (!rows) {
        if (log.member("tag_file")) {
            fail("tag_file without tags");
        }
        return std::nullopt;
    }
    FeedTags tags;
    tags.file = text_of(log, "tag_file");
    if (rows->type() != Json::Type::array) {
        fail("tags is not a list of rows");
    }
    std::size_t bytes = 0;
    for (const Json row : rows->items()) {
        if (row.type() != Json::Type::array) {
            fail("a row of tags is not a list");
        }
        std::vector<std::string> fields;
        for (const Json field : row.items()) {
            if (field.type() != Json::Type::text) {
                fail("a field of tags is not a text");
            }
            // Each field counts 3 bytes beyond its own, so rows of empty fields also use up the
            // bound.
            bytes += field.text().size() + 3;
            fields.emplace_back(field.text());
        }
        tags.rows.push_back(std::move(fields));
        // Bounded as it is read, before the text is made.
        if (bytes > max_feed_tags) {
            break;
        }
    }
    if (const std::string why = feed_tags_fault(tags); !why.empty()) {
        throw FeedError("the feed's tag file cannot be read: " + why);
    }
    // A TagError from the parsing is passed on as a FeedError, so that callers meet one type of
    // error for a bad feed.
    try {
        return parse_tags(tag_rows_text(tags.rows), tags.file);
    } catch (const TagError& e) {
        throw FeedError(std::string("the feed's tag file cannot be read: ") + e.what());
    }
}

FeedLog log_of(const std::optional<Json>& v) {
    if (!v || v->type() != Json::Type::object) {
        fail("log is not an object");
    }
    FeedLog log;
    log.name = text_of(*v, "name");
    const auto header = bytes_of_hex(text_of(*v, "header"), "header");
    // The copy below writes into an array of fixed size, so any other length has to be refused
    // before it.
    if (header.size() != header_size) {
        fail("the header is not " + std::to_string(header_size) + " bytes");
    }
    std::copy(header.begin(), header.end(), log.identity.header.begin());
    log.identity.address_block = bytes_of_hex(text_of(*v, "address_block"), "address_block");
    // The header is checked before record_size() and columns() are used, as the checks that follow
    // build on them.
    if (const std::string why =
            not_a_header(log.identity.header, log.identity.address_block.size());
        !why.empty()) {
        fail(why);
    }
    const std::optional<Json> first = v->member("first");
    if (!first) {
        fail("no first");
    }
    if (first->type() == Json::Type::text) {
        log.identity.first_record = bytes_of_hex(first->text(), "first");
        if (log.identity.first_record.size() != log.identity.record_size()) {
            fail("the first record's size is not the log's");
        }
    } else if (first->type() != Json::Type::null) {
        fail("first is neither a record nor null");
    }
    log.records = number_of(*v, "records");
    // The two must agree: a log with records needs its first record, and an empty one must have
    // null there.
    if (log.has_first() != (log.records > 0)) {
        fail("first does not match the number of records");
    }
    if (log.records > max_log_records(log.columns())) {
        fail(std::to_string(log.records) + " records, more than a log of " +
             std::to_string(log.columns()) + " columns can hold");
    }
    log.tags = tags_of(*v);
    return log;
}

// A record number of the feed at `p`: digits with no leading zero, within
// 64 bits. The end of its digits, or null when there is no such number.
const char* record_number(const char* p, const char* end, std::uint64_t& value) {
    if (p == end || (*p == '0' && p + 1 < end && p[1] >= '0' && p[1] <= '9')) {
        return nullptr;
    }
    // Reading an unsigned type, from_chars takes no minus sign, and it reports a number beyond 64
    // bits through ec. It stops at the first byte that is no digit, which the caller then matches.
    const auto [stop, ec] = std::from_chars(p, end, value);
    return ec == std::errc{} ? stop : nullptr;
}

// A 32-bit word of the feed at `p`: 1 to 10 digits with no leading zero,
// at most UINT32_MAX. The end of its digits, or null when there is no such
// word. (A loop of its own: record lines are mostly these short numbers,
// and it spares from_chars' general steps for each.)
const char* word_number(const char* p, const char* end, std::uint32_t& value) {
    const char* q = p;
    std::uint64_t v = 0;
    // Reads up to 11 digits, one more than a word may have, so that an overlong number shows in
    // the count while v cannot overflow 64 bits. The cast turns bytes below '0' into large values,
    // so a single comparison tests both ends of the range.
    while (q != end && q - p < 11 && static_cast<unsigned char>(*q - '0') < 10) {
        v = v * 10 + static_cast<unsigned>(*q - '0');
        ++q;
    }
    if (q == p || q - p > 10 || v > UINT32_MAX || (*p == '0' && q - p > 1)) {
        return nullptr;
    }
    value = static_cast<std::uint32_t>(v);
    return q;
}

// Whether `text` starts at `p`; the end of it then.
const char* literal(const char* p, const char* end, std::string_view text) {
    // The length is compared first, so the view made after it never reaches past the end of the
    // line.
    if (static_cast<std::size_t>(end - p) < text.size() ||
        std::string_view(p, text.size()) != text) {
        return nullptr;
    }
    return p + text.size();
}

} // namespace

std::uint64_t max_log_records(std::size_t columns) noexcept {
    const std::uint64_t room =
        static_cast<std::uint64_t>(INT64_MAX) - header_size - address_text_size * columns;
    // A record takes 4 bytes for its time and 4 for each column, so with 3 columns the room is
    // divided by 16. The division rounds down, leaving out a partial record.
    return room / (4 * (static_cast<std::uint64_t>(columns) + 1));
}

bool FeedParser::record_as_written(std::string_view line, FeedEvent& event) {
    const char* p = line.data();
    const char* const end = p + line.size();
    std::uint64_t number = 0;
    // With next_ at 5 and words_ at 2, {"n":5,"w":[1,2]} passes. A line with the members in
    // another order returns false here and is read as JSON instead.
    if (!(p = literal(p, end, "{\"n\":")) || !(p = record_number(p, end, number)) ||
        number != next_ || !(p = literal(p, end, ",\"w\":["))) {
        return false;
    }
    event.words.clear();
    event.words.reserve(words_);
    for (;;) {
        std::uint32_t word = 0;
        if (!(p = word_number(p, end, word))) {
            return false;
        }
        event.words.push_back(word);
        // Stops at the first word too many, so a long list does not grow the event beyond the
        // log's width.
        if (event.words.size() > words_) {
            return false;
        }
        if (p != end && *p == ',') {
            ++p;
            continue;
        }
        break;
    }
    if (!(p = literal(p, end, "]}")) || p != end || event.words.size() != words_) {
        return false;
    }
    event.kind = FeedEvent::Kind::record;
    event.number = number;
    // next_ changes only once the whole line has matched. After a false return it is as before,
    // though event may hold some words.
    ++next_;
    return true;
}

std::vector<std::string> FeedLog::addresses() const {
    const std::vector<unsigned char>& block = identity.address_block;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i + address_text_size <= block.size(); i += address_text_size) {
        const char* p = reinterpret_cast<const char*>(block.data() + i);
        // When an address has no NUL, find() returns the end of its slot and the full width is
        // taken.
        texts.emplace_back(p, std::find(p, p + address_text_size, '\0'));
    }
    return texts;
}

std::vector<std::uint32_t> FeedLog::first_words() const {
    std::vector<std::uint32_t> words(identity.first_record.size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = record_word(identity.first_record, i);
    }
    return words;
}

// Checks a record line's event against the log: record 0 is the start's
// first record, and no record lies past what a log can hold.
void FeedParser::check_record(const FeedEvent& event) const {
    if (event.number >= most_) {
        fail("record " + std::to_string(event.number) + ", past what the log can hold");
    }
    // first_ is empty when the log had no records at the start; record 0 then has nothing to be
    // compared with. The word count was checked before, so each index lies within first_.
    if (event.number == 0 && !first_.empty()) {
        for (std::size_t i = 0; i < event.words.size(); ++i) {
            if (event.words[i] != record_word(first_, i)) {
                fail("record 0 is not the log's first record");
            }
        }
    }
}

FeedEvent FeedParser::line_event(std::string_view line) {
    if (ended_) {
        fail("a line after the end");
    }
    FeedEvent event;
    // Nearly every line is a record as the server writes it: read that form
    // straight; anything else (or any fault in it) takes the whole reading.
    if (started_ && record_as_written(line, event)) {
        check_record(event);
        return event;
    }
    Tree tree;
    const Json json = JsonReader(line, tree).whole();
    if (json.type() != Json::Type::object) {
        fail("a line that is not an object");
    }
    // Clears the words that a failed record_as_written() may have left behind.
    event = FeedEvent{};
    // A feed may end before it starts, so an end line is let through to the later branches.
    if (!started_ && !json.member("end")) {
        if (!json.member("feed") || number_of(json, "feed") != 1) {
            fail("the first line is not the start of a feed of version 1");
        }
        event.kind = FeedEvent::Kind::start;
        event.log = log_of(json.member("log"));
        // A record has one word more than the log has columns, for its time.
        words_ = event.log.columns() + 1;
        most_ = max_log_records(event.log.columns());
        first_ = event.log.identity.first_record;
        started_ = true;
        return event;
    }
    if (json.member("n")) {
        event.kind = FeedEvent::Kind::record;
        event.number = number_of(json, "n");
        if (event.number != next_) {
            fail("record " + std::to_string(event.number) + " where " + std::to_string(next_) +
                 " was next");
        }
        const std::optional<Json> w = json.member("w");
        if (!w) {
            fail("a record without w");
        }
        event.words = words_of(*w);
        if (event.words.size() != words_) {
            fail("a record of " + std::to_string(event.words.size()) + " words where the log's have " +
                 std::to_string(words_));
        }
        check_record(event);
        ++next_;
        return event;
    }
    if (json.member("alive")) {
        event.kind = FeedEvent::Kind::alive;
        event.number = number_of(json, "alive");
        // This is a count and not a record's number, so it may equal most_, whereas check_record()
        // refuses a record with that number.
        if (event.number > most_) {
            fail("an alive line of " + std::to_string(event.number) +
                 " records, more than the log can hold");
        }
        return event;
    }
    if (json.member("end")) {
        event.kind = FeedEvent::Kind::end;
        event.reason = text_of(json, "end");
        if (event.reason == "replaced") {
            if (!started_) {
                fail("a replacement before the start");
            }
            // The new log goes out in the event only. words_, most_ and first_ keep the old log's
            // values, as no line is accepted after this one.
            event.log = log_of(json.member("log"));
        } else if (event.reason == "unreadable") {
            event.why = text_of(json, "why");
        } else if (event.reason != "stopping") {
            fail("an unknown end");
        }
        ended_ = true;
        return event;
    }
    if (json.member("feed")) {
        fail("a second start");
    }
    fail("a line of no known kind");
}

std::vector<FeedEvent> FeedParser::take(std::string_view bytes) {
    std::vector<FeedEvent> events;
    while (!bytes.empty()) {
        const std::size_t eol = bytes.find('\n');
        const std::size_t part = eol == std::string_view::npos ? bytes.size() : eol;
        // Checked before the bytes are appended, so partial_ never holds more than max_feed_line
        // bytes however the input is cut. The newline is not counted.
        if (partial_.size() + part > max_feed_line) {
            fail("a line longer than " + std::to_string(max_feed_line) + " bytes");
        }
        partial_.append(bytes.substr(0, part));
        // The unfinished line stays in partial_ and is continued by the next call.
        if (eol == std::string_view::npos) {
            break;
        }
        bytes.remove_prefix(eol + 1);
        events.push_back(line_event(partial_));
        partial_.clear();
    }
    return events;
}

} // namespace snaplog::cli
