// The record feed of snaplog serve, read with the collector's own parser: a
// log's identity and its records from K, new records as they come, and a
// clear end when the log is replaced.
#include "logs.h"
#include "net/feed_parser.h"
#include "serve_client.h"

#include <gtest/gtest.h>

#include <thread>

namespace snaplog::test {
namespace {

using namespace std::chrono_literals;
using cli::FeedEvent;
using cli::FeedParser;

// A feed from record `from`, read as it comes.
class FeedClient {
public:
    // The same `from` goes into the request and to the parser, so both begin at one record number.
    FeedClient(int port, std::uint64_t from) : connection_(port), parser_(from) {
        connection_.send(get("/api/feed?from=" + std::to_string(from)));
    }

    // The events that came until `enough` holds for them, or `timeout` passed.
    std::vector<FeedEvent> until(const std::function<bool(const std::vector<FeedEvent>&)>& enough,
                                 std::chrono::milliseconds timeout = 3s) {
        // The limit is counted anew in each call, while the events, the head and the parser's
        // state carry over from earlier calls.
        const auto end = std::chrono::steady_clock::now() + timeout;
        // `enough` is asked before each read, so a condition that already holds returns without
        // reading. The time is looked at only between reads, so a call can overrun by about one 50
        // ms read.
        while (!enough(events_) && std::chrono::steady_clock::now() < end) {
            const auto part = connection_.read_some(50ms);
            // No value is taken as the end of the connection; an empty part just goes round again.
            if (!part) {
                closed_ = true;
                break;
            }
            std::string bytes = *part;
            if (!head_done_) {
                // The blank line that ends the head may be split between two reads, so it is
                // sought in everything gathered so far.
                head_ += bytes;
                const std::size_t at = head_.find("\r\n\r\n");
                if (at == std::string::npos) {
                    continue;
                }
                status_ = status_of(head_);
                // The read that completes the head may also hold the first feed bytes. They must
                // reach the parser, or the feed would lose its beginning; `head_` keeps them as
                // well.
                bytes = head_.substr(at + 4);
                head_done_ = true;
            }
            for (FeedEvent& e : parser_.take(bytes)) {
                events_.push_back(std::move(e));
            }
        }
        // A copy of every event since the connection opened, not only the new ones, so indexes and
        // counts include those of earlier calls.
        return events_;
    }
    // 0 until the whole head has come.
    int status() const { return status_; }
    bool closed() const { return closed_; }
    const std::string& head() const { return head_; }

private:
    Connection connection_;
    FeedParser parser_;
    std::vector<FeedEvent> events_;
    std::string head_;
    bool head_done_ = false;
    bool closed_ = false;
    int status_ = 0;
};

std::size_t records_in(const std::vector<FeedEvent>& events) {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const FeedEvent& e) {
        return e.kind == FeedEvent::Kind::record;
    }));
}

TEST(ServeFeed, GivesTheLogAndItsRecordsFromKThenNewOnesThenTheReplacement) {
    TempDir dir;
    const auto log = dir / "log.bin";
    LogBuilder b = three_column_log(); // five records
    b.write(log);
    Serve s({log.string()});
    FeedClient feed(s.port(), 2);
    auto events = feed.until([](const auto& e) { return records_in(e) >= 3; });
    EXPECT_EQ(feed.status(), 200);
    EXPECT_NE(feed.head().find("Content-Type: application/x-ndjson"), std::string::npos);
    ASSERT_GE(events.size(), 4u);
    const FeedEvent& start = events[0];
    ASSERT_EQ(start.kind, FeedEvent::Kind::start);
    EXPECT_EQ(start.log.name, "log.bin");
    EXPECT_EQ(start.log.records, 5u);
    EXPECT_EQ(start.log.addresses(), (std::vector<std::string>{"N7:0", "N7:1", "F8:0"}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(start.log.identity.header.data()),
                          start.log.identity.header.size()),
              b.bytes().substr(0, snaplog::header_size));
    ASSERT_TRUE(start.log.has_first());
    EXPECT_EQ(start.log.first_words(),
              (std::vector<std::uint32_t>{1714564800, 0, 0xFFFF, support::float_bits(1.5f)}));
    // Records 2 to 4, their words as stored.
    EXPECT_EQ(events[1].number, 2u);
    EXPECT_EQ(events[1].words,
              (std::vector<std::uint32_t>{1714564801, 2, 0x8000, support::float_bits(3.4028235e38f)}));
    EXPECT_EQ(events[3].number, 4u);

    // New records arrive as they are written.
    LogBuilder more;
    more.record(1714565000, {5, 5, 5}).record(1714565001, {6, 6, 6});
    more.append_to(log);
    events = feed.until([](const auto& e) { return records_in(e) >= 5; }, 2s);
    ASSERT_EQ(records_in(events), 5u);
    EXPECT_EQ(events.back().number, 6u);
    EXPECT_EQ(events.back().words, (std::vector<std::uint32_t>{1714565001, 6, 6, 6}));

    // The log replaced: the feed ends, naming the new one.
    HeaderFields f;
    f.nitems = 1;
    f.ctime = 1800000000;
    LogBuilder other;
    other.header(f).address("N7:9").record(1800000001, {9});
    other.write(dir / "new.bin");
    std::filesystem::rename(dir / "new.bin", log);
    events = feed.until([](const auto& e) { return !e.empty() && e.back().kind == FeedEvent::Kind::end; });
    ASSERT_EQ(events.back().kind, FeedEvent::Kind::end);
    EXPECT_EQ(events.back().reason, "replaced");
    EXPECT_EQ(events.back().log.addresses(), std::vector<std::string>{"N7:9"});
    EXPECT_EQ(events.back().log.records, 1u);
    feed.until([](const auto&) { return false; }, 2s);
    EXPECT_TRUE(feed.closed());
}

TEST(ServeFeed, EndsClearlyWhenThereIsNoLog) {
    TempDir dir;
    Serve s({(dir / "none.bin").string()});
    FeedClient feed(s.port(), 0);
    const auto events = feed.until([](const auto& e) { return !e.empty(); });
    // The end is the only event: no start comes before it.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, FeedEvent::Kind::end);
    EXPECT_EQ(events[0].reason, "unreadable");
}

// The tags in the feed are those the page applies: the tag file beside the
// log or the one --tags names (its name without its folder), none without
// one; a tag file that cannot go in a feed is left out
// with a warning, and the records flow all the same.
TEST(ServeFeed, CarriesTheTagFileThePageApplies) {
    TempDir dir;
    const auto log = dir / "log.bin";
    three_column_log().write(log);
    support::write_file(dir / "log.tags.csv", "address,name,unit\nN7:0,Beside,mm\n");
    std::filesystem::create_directories(dir / "tags");
    support::write_file(dir / "tags" / "named.csv", "address,name\nN7:1,Named\n");
    support::write_file(dir / "tab.csv", "address,name\nN7:1,\"a\tb\"\n");
    std::filesystem::create_directories(dir / "bare");
    const auto bare = dir / "bare" / "log.bin"; // no tag file beside it
    three_column_log().write(bare);
    const struct {
        const char* what;
        std::vector<std::string> args; // the log last
        const char* file;              // none: no tags
        const char* tagged;
    } cases[] = {
        {"beside the log", {log.string()}, "log.tags.csv", "N7:0=Beside"},
        {"--tags", {"--tags", (dir / "tags" / "named.csv").string(), log.string()}, "named.csv",
         "N7:1=Named"},
        {"no tag file", {bare.string()}, nullptr, ""},
        {"a tag file with a control byte", {"--tags", (dir / "tab.csv").string(), log.string()},
         nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Serve s(c.args);
        FeedClient feed(s.port(), 0);
        const auto events = feed.until([](const auto& e) { return records_in(e) >= 5; });
        ASSERT_EQ(records_in(events), 5u);
        const auto& tags = events[0].log.tags;
        ASSERT_EQ(tags.has_value(), c.file != nullptr);
        if (tags) {
            EXPECT_EQ(tags->name, c.file);
            ASSERT_EQ(tags->tags.size(), 1u);
            EXPECT_EQ(tags->tags[0].address + "=" + tags->tags[0].name, c.tagged);
        }
    }
    Serve tab({"--tags", (dir / "tab.csv").string(), log.string()});
    EXPECT_TRUE(tab.process().wait_for_err("row 2 of the tag file holds a control byte: the "
                                           "record feed carries no tags"))
        << tab.process().err();
}

} // namespace
} // namespace snaplog::test
