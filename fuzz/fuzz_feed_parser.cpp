// The collector's record feed parser on arbitrary bytes, fed in two parts
// split where the first byte says: it gives events or throws FeedError,
// never anything else; records come in order from the first asked for,
// each with the word count of the start's log, record 0 equal to the
// start's first record; a start's log is a log (a header of its column
// count beside as many address texts, a first record exactly when it holds
// records, a count a log can hold), and its tags, when given, a sound tag
// file of a file's name that the server's writer gives back the same;
// nothing follows an end.
#include "net/feed_format.h"
#include "net/feed_parser.h"

#include "fuzz_support.h"

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string_view>

namespace {

// Whether a log's tags, written as the server writes them and read again,
// are the same tags.
bool tags_read_back(const snaplog::TagFile& tags) {
    using namespace snaplog::cli;
    const FeedTags rows = feed_tags(tags, tags.name);
    if (!feed_tags_fault(rows).empty()) {
        return false;
    }
    const snaplog::TagFile back = snaplog::parse_tags(tag_rows_text(rows.rows), tags.name);
    return std::equal(tags.tags.begin(), tags.tags.end(), back.tags.begin(), back.tags.end(),
                      [](const snaplog::Tag& a, const snaplog::Tag& b) {
                          return a.address == b.address && a.name == b.name && a.unit == b.unit &&
                                 a.scale == b.scale && a.offset == b.offset &&
                                 a.decimals == b.decimals && a.type == b.type;
                      });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace snaplog::cli;
    if (size < 2) {
        return 0;
    }
    const std::uint64_t from = data[0] % 4;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::size_t cut = std::min<std::size_t>(data[1] * 8u, bytes.size());
    FeedParser parser(from);
    std::vector<FeedEvent> events;
    try {
        events = parser.take(bytes.substr(0, cut));
        for (FeedEvent& e : parser.take(bytes.substr(cut))) {
            events.push_back(std::move(e));
        }
    } catch (const FeedError& e) {
        FUZZ_REQUIRE(e.what()[0] != '\0', "a refusal without a message");
    }
    std::uint64_t next = from;
    std::size_t words = 0;
    std::vector<std::uint32_t> first;
    bool ended = false;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const FeedEvent& e = events[i];
        FUZZ_REQUIRE(!ended, "an event after the end");
        switch (e.kind) {
        case FeedEvent::Kind::start:
            FUZZ_REQUIRE(i == 0, "a start that is not first");
            words = e.log.columns() + 1;
            first = e.log.first_words();
            FUZZ_REQUIRE(record_word(e.log.identity.header, 3) == e.log.columns(),
                         "a header's column count beside %zu address texts", e.log.columns());
            FUZZ_REQUIRE(e.log.has_first() == (e.log.records > 0) &&
                             (!e.log.has_first() || first.size() == words),
                         "a first record that is not the log's");
            FUZZ_REQUIRE(e.log.records <= max_log_records(e.log.columns()),
                         "more records than a log holds");
            FUZZ_REQUIRE(!e.log.tags || tags_read_back(*e.log.tags),
                         "tags that do not read back as they were taken");
            break;
        case FeedEvent::Kind::record:
            FUZZ_REQUIRE(e.number == next++, "a record out of order");
            FUZZ_REQUIRE(e.words.size() == words, "a record of %zu words", e.words.size());
            FUZZ_REQUIRE(e.number != 0 || first.empty() || e.words == first,
                         "a record 0 that is not the first");
            break;
        case FeedEvent::Kind::alive:
            break;
        case FeedEvent::Kind::end:
            ended = true;
            break;
        }
    }
    return 0;
}
