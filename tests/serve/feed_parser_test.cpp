// The collector's reading of a record feed: a feed written by the server's
// own line writers read back whole and split anywhere, and a hostile or
// broken feed refused line by line.
#include "logs.h"
#include "net/feed_format.h"
#include "net/feed_parser.h"

#include <gtest/gtest.h>

namespace snaplog::cli {
namespace {

using test::LogBuilder;
using test::TempDir;

// The feed of `log` from record `from` to its end, then `tail`.
std::string feed_of(const Log& log, std::uint64_t from, const std::string& tail) {
    // A feed opens with one start line that describes the log under a name, here "log.bin". Code
    // that strips this line off again has to build it with the same name.
    std::string feed = feed_start_line(log, "log.bin");
    RecordCursor cursor = log.records(from, log.record_count());
    while (const auto r = cursor.next()) {
        append_feed_record_line(feed, *r);
    }
    // The alive line carries the whole log's record count, not the number of records sent. It
    // stands before the tail, so an end line passed as the tail comes last.
    return feed + feed_alive_line(log.record_count()) + tail;
}

TEST(FeedParser, ReadsWhatTheServerWritesSplitAnywhere) {
    TempDir dir;
    test::three_column_log().write(dir / "a.bin");
    LogBuilder other;
    other.header(1).address("N\xe4:1").record(7, {8});
    other.write(dir / "b.bin");
    const Log a = Log::open(dir / "a.bin");
    const Log b = Log::open(dir / "b.bin");
    const std::string feed = feed_of(a, 3, feed_replaced_line(b, "log.bin"));
    for (std::size_t cut = 0; cut <= feed.size(); cut += 7) {
        FeedParser parser(3);
        std::vector<FeedEvent> events = parser.take(feed.substr(0, cut));
        for (FeedEvent& e : parser.take(feed.substr(cut))) {
            events.push_back(std::move(e));
        }
        ASSERT_EQ(events.size(), 5u) << cut;
        EXPECT_EQ(events[0].kind, FeedEvent::Kind::start);
        EXPECT_EQ(events[0].log.records, 5u);
        EXPECT_EQ(events[1].number, 3u);
        EXPECT_EQ(events[1].words, (std::vector<std::uint32_t>{1714564802, 65535, 7, 1}));
        EXPECT_EQ(events[2].number, 4u);
        EXPECT_EQ(events[3].kind, FeedEvent::Kind::alive);
        EXPECT_EQ(events[4].kind, FeedEvent::Kind::end);
        EXPECT_EQ(events[4].reason, "replaced");
        EXPECT_EQ(events[4].log.addresses(), std::vector<std::string>{"N\xe4:1"});
        EXPECT_EQ(events[4].log.first_words(), (std::vector<std::uint32_t>{7, 8}));
        EXPECT_TRUE(parser.ended());
        EXPECT_EQ(parser.next(), 5u);
    }
}

// The server's texts (a reason, a log's name) come back byte for byte,
// whatever bytes they hold: a Windows path's backslashes, quotes, control
// and 8-bit bytes.
TEST(FeedParser, ReadsTheServersTextsBackByteForByte) {
    TempDir dir;
    test::three_column_log().write(dir / "a.bin");
    const Log a = Log::open(dir / "a.bin");
    const std::string texts[] = {"C:\\PLC\\LOGS\\SNAPREC.BIN", "a \"quoted\" name",
                                 std::string("\x01\x1f\x7f\x80\xff\\u0041", 10)};
    for (const std::string& text : texts) {
        FeedParser parser(0);
        const std::vector<FeedEvent> events = parser.take(
            feed_start_line(a, text) + feed_end_line("unreadable", text));
        ASSERT_EQ(events.size(), 2u) << text;
        EXPECT_EQ(events[0].log.name, text);
        EXPECT_EQ(events[1].why, text);
    }
}

// A feed asked for from record K starts at K: a record before it, or past
// it, ends the feed.
TEST(FeedParser, AFeedFromKStartsAtK) {
    TempDir dir;
    test::three_column_log().write(dir / "a.bin");
    const Log a = Log::open(dir / "a.bin");
    const auto line_of = [&](std::uint64_t k) {
        std::string line;
        append_feed_record_line(line, *a.records(k, k + 1).next());
        return line;
    };
    const std::string start = feed_start_line(a, "a.bin");
    EXPECT_EQ(FeedParser(3).take(start + line_of(3) + line_of(4)).size(), 3u);
    EXPECT_THROW(FeedParser(3).take(start + line_of(2)), FeedError);
    EXPECT_THROW(FeedParser(3).take(start + line_of(4)), FeedError);
    EXPECT_THROW(FeedParser(3).take(start + line_of(3) + line_of(3)), FeedError);
}

// A record line is read alike in the server's own form and in any other
// that the feed's JSON allows (its members in another order), and the widest
// words survive the server's writer and the reader.
TEST(FeedParser, ReadsARecordAlikeInEveryFormItsJsonAllows) {
    TempDir dir;
    LogBuilder wide;
    wide.header(3).address("N7:0").address("N7:1").address("F8:0");
    // 4294967295 is the largest 32-bit value. It stands in the first word as well as in the
    // columns, next to zeros, so a signed or narrower reading would show.
    wide.record(4294967295u, {4294967295u, 0, 4294967295u});
    wide.record(0, {1, 4294967295u, 0});
    wide.write(dir / "wide.bin");
    const Log log = Log::open(dir / "wide.bin");
    // Both cases share this start line. The server's form has it cut off by length, which leaves
    // the two records and the alive line.
    const std::string start = feed_start_line(log, "log.bin"); // as feed_of() names it
    const struct {
        const char* what;
        std::string records;
    } cases[] = {
        {"as the server writes them", feed_of(log, 0, "").substr(start.size())},
        {"members in another order", "{\"w\":[4294967295,4294967295,0,4294967295],\"n\":0}\n"
                                     "{\"w\":[0,1,4294967295,0],\"n\":1}\n"},
    };
    for (const auto& c : cases) {
        FeedParser parser(0);
        const std::vector<FeedEvent> events = parser.take(start + c.records);
        // The server's form brings a fourth event, alive, and the handwritten one stops at three,
        // hence "at least".
        ASSERT_GE(events.size(), 3u) << c.what;
        EXPECT_EQ(events[1].kind, FeedEvent::Kind::record) << c.what;
        EXPECT_EQ(events[1].number, 0u) << c.what;
        EXPECT_EQ(events[1].words,
                  (std::vector<std::uint32_t>{4294967295u, 4294967295u, 0, 4294967295u}))
            << c.what;
        EXPECT_EQ(events[2].number, 1u) << c.what;
        EXPECT_EQ(events[2].words, (std::vector<std::uint32_t>{0, 1, 4294967295u, 0})) << c.what;
        EXPECT_EQ(parser.next(), 2u) << c.what;
    }
}

// `line` with the hex of its header's bytes [at, at + n) put in place of
// what is there.
std::string with_header_hex(std::string line, std::size_t at, const std::string& hex) {
    const std::size_t header = line.find("\"header\":\"") + 10;
    return line.replace(header + 2 * at, hex.size(), hex);
}

TEST(FeedParser, RefusesABrokenOrHostileFeed) {
    TempDir dir;
    test::three_column_log().write(dir / "a.bin");
    const Log a = Log::open(dir / "a.bin");
    const std::string start = feed_start_line(a, "log.bin");
    std::string claimed = start;
    claimed.replace(claimed.find("\"records\":5"), 11, "\"records\":18446744073709551615");
    std::string first_of_another = start;
    const std::size_t first = first_of_another.find("\"first\":\"") + 9;
    first_of_another.replace(first + 8, 2, "ff");
    const struct {
        const char* what;
        std::string feed;
    } cases[] = {
        {"a record before the start", "{\"n\":0,\"w\":[1,2,3,4]}\n"},
        {"a replacement before the start", "{\"end\":\"replaced\",\"log\":{}}\n"},
        {"a record out of order", start + "{\"n\":1,\"w\":[1,2,3,4]}\n"},
        {"a record of too few words", start + "{\"n\":0,\"w\":[1,2,3]}\n"},
        {"a record of too many words", start + "{\"n\":0,\"w\":[1,2,3,4,5]}\n"},
        {"a record of no words", start + "{\"n\":0,\"w\":[]}\n"},
        {"a word with a leading zero", start + "{\"n\":0,\"w\":[1,02,3,4]}\n"},
        {"a record number with a leading zero", start + "{\"n\":00,\"w\":[1,2,3,4]}\n"},
        {"a record number past 64 bits",
         start + "{\"n\":18446744073709551616,\"w\":[1,2,3,4]}\n"},
        {"a word list left open", start + "{\"n\":0,\"w\":[1,2,3,4}\n"},
        {"a word list with a gap", start + "{\"n\":0,\"w\":[1,,3,4]}\n"},
        {"bytes after a record", start + "{\"n\":0,\"w\":[1,2,3,4]}x\n"},
        {"a record with a blank", start + "{\"n\":0,\"w\":[1, 2,3,4]}\n"},
        {"a word over 32 bits", start + "{\"n\":0,\"w\":[4294967296,2,3,4]}\n"},
        {"a negative word", start + "{\"n\":0,\"w\":[-1,2,3,4]}\n"},
        {"a number past 64 bits", start + "{\"alive\":18446744073709551616}\n"},
        {"a second start", start + start},
        {"a line after the end", start + "{\"end\":\"stopping\"}\n{\"alive\":1}\n"},
        {"an unknown end", start + "{\"end\":\"whatever\"}\n"},
        {"a line of no kind", start + "{\"x\":1}\n"},
        {"a member twice", start + "{\"n\":0,\"n\":0,\"w\":[1,2,3,4]}\n"},
        {"bytes after the object", start + "{\"alive\":1} x\n"},
        {"nesting too deep", start + "{\"n\":0,\"w\":[[[[[1]]]]]}\n"},
        {"a header of the wrong size", "{\"feed\":1,\"log\":{\"name\":\"a\",\"header\":\"00\","
                                       "\"address_block\":\"\",\"first\":null,\"records\":0}}\n"},
        {"a version of the future", "{\"feed\":2}\n"},
        {"an escape past a byte", start + "{\"end\":\"unreadable\",\"why\":\"\\u0100\"}\n"},
        {"a raw control byte", start + "{\"end\":\"unreadable\",\"why\":\"a\tb\"}\n"},
        {"a line too long", start + std::string(max_feed_line + 1, ' ')},
        // The identity, checked against itself and what follows it.
        {"a header of another kind", with_header_hex(start, 0, "58")},
        {"a header of another version", with_header_hex(start, 8, "0300")},
        {"a header of another log type", with_header_hex(start, 20, "05000000")},
        {"a header's column count beside another number of address texts",
         with_header_hex(start, 12, "02000000")},
        {"a negative column count", with_header_hex(start, 12, "ffffffff")},
        {"a column count past the limit", with_header_hex(start, 12, "41420f00")},
        {"a count of records no log can hold", claimed},
        {"an alive count no log can hold", start + "{\"alive\":18446744073709551615}\n"},
        {"a record 0 other than the first record", first_of_another + [&] {
             std::string line;
             append_feed_record_line(line, *a.records(0, 1).next());
             return line;
         }()},
    };
    for (const auto& c : cases) {
        FeedParser parser(0);
        EXPECT_THROW(parser.take(c.feed), FeedError) << c.what;
    }
}

// The tag file the server applies comes with the log, in the start line
// and a replacement's, and reads back as the server read it: names with
// quotes, commas and 8-bit UTF-8, scaling to the last bit, decimals and
// types; a feed of no tags gives none. A reader that knows no tags skips
// them as it skips any member it does not know.
TEST(FeedParser, TheServersTagsComeWithTheLog) {
    TempDir dir;
    test::three_column_log().write(dir / "a.bin");
    const Log a = Log::open(dir / "a.bin");
    const TagFile tags = parse_tags(
        "address;name;unit;scale;offset;decimals;type\n"
        "n7:0;\"Fill, \"\"tank\"\"\";%;0,1;-50;1;\n"
        "N7:1;Temp\xc3\xa9" "rature;\xc2\xb0" "C;0,30000000000000004;;;unsigned\n"
        "F8:0;;;1e-300;;15;\n"
        "B3:0/3;Door closed;;;;;bit\n",
        "/plc/SNAPREC.tags.csv");
    const FeedTags sent = feed_tags(tags, "SNAPREC.tags.csv");
    ASSERT_EQ(feed_tags_fault(sent), "");
    FeedParser parser(0);
    const auto events = parser.take(feed_start_line(a, "a.bin", &sent) +
                                    feed_replaced_line(a, "a.bin", &sent));
    ASSERT_EQ(events.size(), 2u);
    for (const FeedEvent& e : events) {
        ASSERT_TRUE(e.log.tags.has_value());
        EXPECT_EQ(e.log.tags->name, "SNAPREC.tags.csv");
        ASSERT_EQ(e.log.tags->tags.size(), tags.tags.size());
        for (std::size_t i = 0; i < tags.tags.size(); ++i) {
            const Tag& want = tags.tags[i];
            const Tag& got = e.log.tags->tags[i];
            SCOPED_TRACE(want.address);
            EXPECT_EQ(got.address, want.address);
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.unit, want.unit);
            EXPECT_EQ(got.scale, want.scale);
            EXPECT_EQ(got.offset, want.offset);
            EXPECT_EQ(got.decimals, want.decimals);
            EXPECT_EQ(got.type, want.type);
        }
    }
    EXPECT_EQ(events[0].log.tags->tags[0].name, "Fill, \"tank\"");
    EXPECT_EQ(events[0].log.tags->tags[1].scale, 0.30000000000000004);

    FeedParser untagged(0);
    EXPECT_FALSE(untagged.take(feed_start_line(a, "a.bin"))[0].log.tags.has_value());

    // As a reader of no tags sees them: members it does not know.
    std::string line = feed_start_line(a, "a.bin", &sent);
    line.replace(line.find("\"tag_file\""), 10, "\"tag_filz\"");
    line.replace(line.find("\"tags\""), 6, "\"tagz\"");
    FeedParser older(0);
    const auto skipped = older.take(line);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_FALSE(skipped[0].log.tags.has_value());
    EXPECT_EQ(skipped[0].log.records, 5u);
}

// A tags part that is no sound tag file ends the feed with its reason.
TEST(FeedParser, RefusesTagsItCannotReadWithTheReason) {
    TempDir dir;
    test::three_column_log().write(dir / "a.bin");
    const Log a = Log::open(dir / "a.bin");
    const std::string start = feed_start_line(a, "a.bin");
    // The start line with `members` after the record count.
    const auto with = [&](const std::string& members) {
        std::string line = start;
        line.insert(line.rfind("}}"), members);
        return line;
    };
    const std::string header = "[\"address\",\"name\",\"unit\"]";
    const struct {
        std::string members;
        std::string why;
    } cases[] = {
        {",\"tags\":[" + header + "]", "tag_file is not a text"},
        {",\"tag_file\":\"a.csv\"", "tag_file without tags"},
        {",\"tag_file\":\"a.csv\",\"tags\":\"N7:0\"", "tags is not a list of rows"},
        {",\"tag_file\":\"a.csv\",\"tags\":[" + header + ",\"N7:0\"]", "a row of tags is not a list"},
        {",\"tag_file\":\"a.csv\",\"tags\":[" + header + ",[\"N7:0\",1]]",
         "a field of tags is not a text"},
        {",\"tag_file\":\"../a.csv\",\"tags\":[" + header + "]",
         "the tag file's name is no file's name"},
        {",\"tag_file\":\"C:a.csv\",\"tags\":[" + header + "]", "no file's name"},
        {",\"tag_file\":\"\",\"tags\":[" + header + "]", "no file's name"},
        {",\"tag_file\":\"a\\u001b[2J.csv\",\"tags\":[" + header + "]", "no file's name"},
        {",\"tag_file\":\"a.csv\",\"tags\":[" + header + ",[\"N7:0\",\"a\\u0000b\",\"\"]]",
         "row 2 of the tag file holds a control byte"},
        {",\"tag_file\":\"a.csv\",\"tags\":[" + header + ",[\"N7:0\",\"a\\tb\",\"\"]]",
         "control byte"},
        {",\"tag_file\":\"a.csv\",\"tags\":[" + header + ",[\"N7:0\",\"" +
             std::string(max_feed_tags, 'x') + "\",\"\"]]",
         "the tag file's rows are over 1024 KiB"},
        {",\"tag_file\":\"a.csv\",\"tags\":[]", "a.csv: no header row"},
        {",\"tag_file\":\"a.csv\",\"tags\":[[\"address\",\"colour\"]]",
         "a.csv:1: unknown column \"colour\""},
        {",\"tag_file\":\"a.csv\",\"tags\":[" + header + ",[\"N7:0\",\"N7:1\",\"\"]]",
         "a.csv:2: name \"N7:1\" is an address"},
        {",\"tag_file\":\"a.csv\",\"tags\":[" + header + ",[\"N7:0\",\"a\",\"\"],[\"n7:0\",\"b\"]]",
         "a.csv:3: address N7:0 has a tag already"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FeedParser parser(0);
        try {
            parser.take(with(c.members));
            ADD_FAILURE() << "taken: " << c.members.substr(0, 200);
        } catch (const FeedError& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
    // The bound: rows of just that much text are taken.
    const std::string row = ",[\"N7:0\",\"" + std::string(max_feed_tags - 64, 'x') + "\",\"\"]";
    FeedParser parser(0);
    const auto events = parser.take(with(",\"tag_file\":\"a.csv\",\"tags\":[" + header + row + "]"));
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].log.tags.has_value());
    EXPECT_EQ(events[0].log.tags->tags[0].name.size(), max_feed_tags - 64);
}

// A line's values are bounded (a tree of small values costs far more than
// the line's bytes): an alive line with a list of filler is taken up to
// max_feed_values values and refused past it, and a hostile line of empty
// lists as long as a line may be is refused with the reason.
TEST(FeedParser, BoundsTheValuesOfALine) {
    TempDir dir;
    test::three_column_log().write(dir / "a.bin");
    const Log a = Log::open(dir / "a.bin");
    // An alive line of `n` values: its object, two names, the count, the list
    // and n - 5 items.
    const auto alive_of = [](std::size_t n, const std::string& item) {
        std::string line = "{\"alive\":1,\"x\":[";
        for (std::size_t i = 0; i + 5 < n; ++i) {
            line += i > 0 ? "," + item : item;
        }
        return line + "]}\n";
    };
    FeedParser within(0);
    const auto taken = within.take(feed_start_line(a, "a.bin") + alive_of(max_feed_values, "0"));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].kind, FeedEvent::Kind::alive);

    const struct {
        std::string line;
        const char* what;
    } hostile[] = {
        {alive_of(max_feed_values + 1, "0"), "one value too many"},
        {alive_of((max_feed_line - 20) / 3, "[]"), "a line of empty lists"},
    };
    for (const auto& h : hostile) {
        SCOPED_TRACE(h.what);
        ASSERT_LE(h.line.size(), max_feed_line);
        FeedParser parser(0);
        parser.take(feed_start_line(a, "a.bin"));
        try {
            parser.take(h.line);
            ADD_FAILURE() << "taken";
        } catch (const FeedError& e) {
            EXPECT_EQ(std::string(e.what()), "the feed is malformed: a line of more than " +
                                                 std::to_string(max_feed_values) + " values");
        }
    }
}

// A name given twice is looked for among the object's members before it, so
// an object of many members is refused before that search grows with the
// square of the line.
TEST(FeedParser, BoundsTheMembersOfAnObject) {
    TempDir dir;
    test::three_column_log().write(dir / "a.bin");
    const Log a = Log::open(dir / "a.bin");
    const auto alive_with = [](std::size_t members) {
        std::string line = "{\"alive\":1";
        for (std::size_t i = 1; i < members; ++i) {
            line += ",\"m" + std::to_string(i) + "\":0";
        }
        return line + "}\n";
    };
    FeedParser within(0);
    const auto taken = within.take(feed_start_line(a, "a.bin") + alive_with(max_feed_members));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].kind, FeedEvent::Kind::alive);

    for (const std::size_t members : {max_feed_members + 1, std::size_t{200000}}) {
        SCOPED_TRACE(members);
        FeedParser parser(0);
        parser.take(feed_start_line(a, "a.bin"));
        try {
            parser.take(alive_with(members));
            ADD_FAILURE() << "taken";
        } catch (const FeedError& e) {
            EXPECT_EQ(std::string(e.what()), "the feed is malformed: an object of more than " +
                                                 std::to_string(max_feed_members) + " members");
        }
    }
}

// The widest line a server writes, a start of a log of thousands of
// addresses with a tag file as big as a feed carries, of the shortest
// tags (so the most values), is taken whole.
TEST(FeedParser, TakesTheWidestStartAServerWrites) {
    TempDir dir;
    LogBuilder wide;
    constexpr int columns = 4000;
    wide.header(columns);
    for (int i = 0; i < columns; ++i) {
        wide.address("N7:" + std::to_string(i));
    }
    wide.write(dir / "wide.bin");
    const Log log = Log::open(dir / "wide.bin");
    TagFile tags;
    tags.name = "wide.tags.csv";
    // Tags added while the rows' text stays within the bound.
    std::size_t text = tag_rows_text(feed_tags(tags, tags.name).rows).size();
    for (int i = 0;; ++i) {
        TagFile one;
        one.tags.emplace_back();
        one.tags[0].address = "N" + std::to_string(10 + i / 1000) + ":" + std::to_string(i % 1000);
        FeedTags row = feed_tags(one, tags.name);
        row.rows.erase(row.rows.begin());
        text += tag_rows_text(row.rows).size();
        if (text > max_feed_tags) {
            break;
        }
        tags.tags.push_back(one.tags[0]);
    }
    const FeedTags sent = feed_tags(tags, tags.name);
    ASSERT_GT(tag_rows_text(sent.rows).size(), max_feed_tags - 40);
    ASSERT_EQ(feed_tags_fault(sent), "");
    FeedParser parser(0);
    const auto events = parser.take(feed_start_line(log, "wide.bin", &sent));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].log.columns(), static_cast<std::size_t>(columns));
    ASSERT_TRUE(events[0].log.tags.has_value());
    EXPECT_EQ(events[0].log.tags->tags.size(), tags.tags.size());
    // A row and its 7 fields a tag: well within the bound, yet a good part of it.
    EXPECT_GT(8 * tags.tags.size(), max_feed_values / 4);
}

} // namespace
} // namespace snaplog::cli
