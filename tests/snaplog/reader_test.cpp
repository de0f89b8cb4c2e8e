// The log reader: layout, values, problems, record access and growth.
#include "logs.h"

#include "snaplog/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace snaplog::test {
namespace {

// GoogleTest builds a new fixture object for each TEST_F, so no test sees another's `dir`.
class ReaderTest : public ::testing::Test {
protected:
    // The default name suits a test with one log. A second write under that name goes to the same
    // path, so tests that need two logs at once pass names of their own.
    std::filesystem::path write(const LogBuilder& b, const std::string& name = "log.bin") {
        const auto p = dir / name;
        b.write(p);
        return p;
    }
    TempDir dir;
};

// The other tests feed the reader with files made by LogBuilder. Checking the builder against
// bytes typed by hand keeps a mistake shared by builder and reader from passing unseen.
TEST_F(ReaderTest, BuilderMatchesTheStoredHeaderBytes) {
    // A new header for three columns, written out by hand.
    const unsigned char expected[120] = {
        'V', 'L', 'M', 'R', 'L', 'O', 'G', ' ', 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
        0xC0, 0x2E, 0x32, 0x66, 0x04, 0x00, 0x00, 0x00, // ctime 1714564800, type 4
        // spares: 80 zero bytes (indices 24..103)
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // datetime
        0x44, 0x41, 0x54, 0x45, 0x2F, 0x54, 0x49, 0x4D, 0x45, 0x20, 0x20, 0x20, 0x00, 0x20, 0x20,
        0x00};
    LogBuilder b;
    b.header(3);
    // The size is asserted first because memcmp reads 120 bytes from both sides: 24 bytes of
    // fields, 80 of spares and 16 of datetime text.
    ASSERT_EQ(b.size(), 120u);
    EXPECT_EQ(std::memcmp(b.bytes().data(), expected, 120), 0);
}

// The figures follow from the layout: a 120-byte header and three 13-byte address texts put the
// data at 159. A record is a 4-byte time and three 4-byte values, 16 bytes, and 159 + 5 * 16 =
// 239.
TEST_F(ReaderTest, ReadsTheLayoutOfAThreeColumnLog) {
    const Log log = Log::open(write(three_column_log()));
    ASSERT_TRUE(log.readable());
    EXPECT_TRUE(log.problems().empty());
    EXPECT_EQ(log.file_size(), 239u);
    EXPECT_EQ(log.data_offset(), 159u);
    EXPECT_EQ(log.record_size(), 16u);
    EXPECT_EQ(log.record_count(), 5u);
    EXPECT_EQ(log.partial_bytes(), 0u);

    const Header& h = log.header();
    EXPECT_EQ(std::string(h.identity.data(), 8), "VLMRLOG ");
    EXPECT_EQ(h.version, 2);
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.nitems, 3);
    EXPECT_EQ(h.ctime, 1714564800u);
    EXPECT_EQ(h.type, 4);
    // The stored text is "DATE/TIME", three spaces, a NUL and more padding. The heading ends at
    // the NUL and loses its trailing spaces.
    EXPECT_EQ(log.time_heading(), "DATE/TIME");

    ASSERT_EQ(log.columns().size(), 3u);
    EXPECT_EQ(log.columns()[0].address(), "N7:0");
    EXPECT_EQ(log.columns()[1].address(), "N7:1");
    EXPECT_EQ(log.columns()[2].address(), "F8:0");
    EXPECT_FALSE(log.columns()[0].is_float());
    EXPECT_FALSE(log.columns()[1].is_float());
    EXPECT_TRUE(log.columns()[2].is_float());
}

TEST_F(ReaderTest, DecodesWordsAndFloats) {
    const Log log = Log::open(write(three_column_log()));
    const Record r0 = log.record(0);
    EXPECT_EQ(r0.index, 0u);
    EXPECT_EQ(r0.time, 1714564800u);
    ASSERT_EQ(r0.values.size(), 3u);
    EXPECT_EQ(r0.values[0].word(), 0);
    // A word takes the low 16 bits of its 4-byte slot. The same bits read as signed give 65535 -
    // 65536 = -1.
    EXPECT_EQ(r0.values[1].word(), 65535); // stored FF FF 00 00
    EXPECT_EQ(r0.values[1].signed_word(), -1);
    // Values are stored little-endian. In 0x3FC00000 the exponent field is 127, so a scale of 1,
    // and only the top fraction bit is set, which gives 1.5.
    EXPECT_EQ(r0.values[2].raw, 0x3FC00000u); // stored 00 00 C0 3F
    EXPECT_EQ(r0.values[2].as_float(), 1.5f);
    EXPECT_EQ(r0.values[2].number(), 1.5);

    const Record r2 = log.record(2);
    EXPECT_EQ(r2.values[1].word(), 0x8000);
    // 0x8000 is the lowest signed word, 32768 - 65536, so this catches a conversion that loses the
    // sign bit.
    EXPECT_EQ(r2.values[1].signed_word(), -32768);
    EXPECT_EQ(r2.values[2].as_float(), std::numeric_limits<float>::max());
    EXPECT_EQ(log.record(4).values[0].number(), 42.0);

    // Indices run from 0 to 4 here; the first one past the end throws instead of giving an empty
    // record.
    EXPECT_THROW((void)log.record(5), std::out_of_range);
}

TEST_F(ReaderTest, EmptyAddressListGivesTimeOnlyRecords) {
    LogBuilder b;
    // With no columns the data starts right after the header and each record is just its 4-byte
    // time: 120 + 2 * 4 bytes make two records.
    b.header(0).record(100, {}).record(101, {});
    const Log log = Log::open(write(b));
    ASSERT_TRUE(log.readable());
    EXPECT_TRUE(log.columns().empty());
    EXPECT_EQ(log.data_offset(), 120u);
    EXPECT_EQ(log.record_size(), 4u);
    EXPECT_EQ(log.record_count(), 2u);
    EXPECT_EQ(log.record(1).time, 101u);
    EXPECT_TRUE(log.check().empty());
}

TEST_F(ReaderTest, AddressTextsEndAtTheirFirstNulOrAfter13Bytes) {
    LogBuilder b;
    // The first address fills its 13 bytes as 4 + 1 + 8, so what follows the NUL must be ignored.
    // The second uses all 13 and must not run on into what lies behind it. The file ends there,
    // and a log without records is still readable.
    b.header(2).text("N7:0").u8(0).text("GARBAGE\x01").text("ABCDEFGHIJKLM"); // no NUL at all
    const Log log = Log::open(write(b));
    ASSERT_TRUE(log.readable());
    EXPECT_EQ(log.columns()[0].address(), "N7:0");
    EXPECT_EQ(log.columns()[1].address(), "ABCDEFGHIJKLM");
}

TEST_F(ReaderTest, TimeHeadingComesFromTheDatetimeText) {
    LogBuilder custom;
    custom.header(0);
    std::string bytes = custom.bytes();
    // Bytes 104 to 119 of the header hold the datetime text. The explicit length of 16 is needed
    // because a string made from the bare literal would stop at its first NUL and shorten the
    // header.
    bytes.replace(104, 16, std::string("STAMP  \0\0\0\0\0\0\0\0\0", 16));
    LogBuilder b1;
    b1.text(bytes);
    EXPECT_EQ(Log::open(write(b1, "a")).time_heading(), "STAMP");

    // A text of nothing but spaces is empty once trimmed, and the reader then falls back to the
    // default heading.
    bytes.replace(104, 16, std::string(16, ' '));
    LogBuilder b2;
    b2.text(bytes);
    EXPECT_EQ(Log::open(write(b2, "b")).time_heading(), "DATE/TIME");
}

// The kind and the bit of a column come from the host's address notation.
TEST(ColumnAddress, KindAndBitFollowTheHostsNotation) {
    struct Case {
        const char* address;
        bool known;
        bool is_float;
        // -1 stands for an address that names no bit.
        int bit;
    };
    // Status names map to bit numbers, as .DN to 13 and .EN to 15, while a plain /n is the bit
    // itself, from 0 to 15, so N7:0/16 is unknown. A float has no bits to address, hence F8:0/3 is
    // unknown too. In each unknown row the column is also not a float and has no bit.
    const Case cases[] = {
        {"F8:0", true, true, -1},       {"F20:3", true, true, -1},
        {"f8:1", true, true, -1},       {"N7:0", true, false, -1},
        {"B3:0/3", true, false, 3},     {"B3:4/15", true, false, 15},
        {"T4:2.DN", true, false, 13},   {"T4:2.EN", true, false, 15},
        {"C5:0.OV", true, false, 12},   {"C5:0.UA", true, false, 10},
        {"R6:1.FD", true, false, 8},    {"T4:2.ACC/3", true, false, 3},
        {"T4:2.ACC", true, false, -1},  {"I:3/2", true, false, 2},
        {"O:0", true, false, -1},       {"F8:0/3", false, false, -1},
        {"FX8:0", false, false, -1},    {"8:0", false, false, -1},
        {"", false, false, -1},         {"ST9:0", false, false, -1},
        {"N7:0/16", false, false, -1},  {"T4:2.XX", false, false, -1},
        {"N7:99999", false, false, -1}, {"N7:1.ACC", false, false, -1},
    };
    for (const Case& c : cases) {
        const Column column(c.address);
        EXPECT_EQ(column.known(), c.known) << c.address;
        EXPECT_EQ(column.is_float(), c.is_float) << c.address;
        // The free function must agree with Column::is_float for every row, including the
        // lower-case f8:1 and the unknown addresses.
        EXPECT_EQ(is_float_address(c.address), c.is_float) << c.address;
        EXPECT_EQ(column.bit(), c.bit) << c.address;
        // The text is kept as given, without a change of case, even when the address is not known.
        EXPECT_EQ(column.address(), c.address);
    }
}

// Every defect of the file's layout, with what it is reported as.
struct ProblemCase {
    const char* name;
    LogBuilder bytes;
    // The kinds in the order the reader must report them; the test compares them index by index.
    std::vector<ProblemKind> kinds;
    // One severity for all the kinds of a case. Fatal also means that the log must come out as not
    // readable.
    Severity severity;
};

// Each case spoils one part of an otherwise acceptable file, except "version and type", which
// spoils two. That way a case shows which check answers, and that no other one joins in.
std::vector<ProblemCase> problem_cases() {
    std::vector<ProblemCase> cases;
    auto add = [&](const char* name, LogBuilder b, std::vector<ProblemKind> kinds, Severity s) {
        cases.push_back({name, std::move(b), std::move(kinds), s});
    };
    add("empty file", LogBuilder{}, {ProblemKind::truncated_header}, Severity::fatal);
    {
        LogBuilder b;
        b.header(3);
        LogBuilder cut;
        // 57 bytes still hold the whole identity, so the file counts as a log cut short, not as a
        // foreign file.
        cut.text(b.bytes().substr(0, 57));
        add("header cut at 57 bytes", cut, {ProblemKind::truncated_header}, Severity::fatal);
    }
    {
        LogBuilder b;
        // At 13 bytes this is shorter than a header as well, but the wrong identity decides: the
        // report is not_a_log and not truncated_header.
        b.text("hello, world\n");
        add("short text file", b, {ProblemKind::not_a_log}, Severity::fatal);
    }
    {
        HeaderFields f;
        // Only the eighth byte differs from the real identity, so the space at its end is part of
        // what is compared.
        f.identity = "VLMRLOGX";
        LogBuilder b;
        b.header(f);
        add("other identity", b, {ProblemKind::not_a_log}, Severity::fatal);
    }
    {
        HeaderFields f;
        f.version = 3;
        LogBuilder b;
        b.header(f);
        add("version 3", b, {ProblemKind::wrong_version}, Severity::fatal);
    }
    {
        HeaderFields f;
        f.type = 5;
        LogBuilder b;
        b.header(f);
        add("type 5", b, {ProblemKind::wrong_type}, Severity::fatal);
    }
    {
        HeaderFields f;
        f.version = 1;
        f.type = 0;
        LogBuilder b;
        b.header(f);
        // A wrong version does not stop the check of the type: both are reported, version first.
        add("version and type", b, {ProblemKind::wrong_version, ProblemKind::wrong_type},
            Severity::fatal);
    }
    {
        LogBuilder b;
        b.header(-1);
        add("negative nitems", b, {ProblemKind::bad_column_count}, Severity::fatal);
    }
    {
        LogBuilder b;
        // The count must be refused before anything is sized or read by it; at 13 bytes a text it
        // would ask for about 28 GB.
        b.header(std::numeric_limits<std::int32_t>::max());
        add("huge nitems", b, {ProblemKind::bad_column_count}, Severity::fatal);
    }
    {
        LogBuilder b;
        // max_columns itself is an allowed count, so the complaint must be about the missing texts
        // and not about the number.
        b.header(max_columns).address("N7:0");
        add("nitems at the limit, one text", b, {ProblemKind::truncated_address_block},
            Severity::fatal);
    }
    {
        LogBuilder b;
        // The second text has 4 of its 13 bytes, so the file ends at 137 where the address block
        // needs 159.
        b.header(3).address("N7:0").text("N7:1");
        add("address block cut", b, {ProblemKind::truncated_address_block}, Severity::fatal);
    }
    {
        LogBuilder b = three_column_log();
        b.u32(1714564804).u8(1).u8(2).u8(3);
        add("partial record", b, {ProblemKind::partial_record}, Severity::warning);
    }
    {
        LogBuilder b;
        // 4 bytes of a 16-byte record: the log has no whole record at all, yet this is only a
        // warning and the log stays readable.
        b.header(3).address("N7:0").address("N7:1").address("F8:0").u32(1);
        add("partial first record", b, {ProblemKind::partial_record}, Severity::warning);
    }
    return cases;
}

TEST_F(ReaderTest, ReportsEachLayoutProblem) {
    int n = 0;
    for (const ProblemCase& c : problem_cases()) {
        SCOPED_TRACE(c.name);
        // The running number gives every case a file of its own, so no case depends on what an
        // earlier one left on disk.
        const Log log = Log::open(write(c.bytes, "case" + std::to_string(n++)));
        // An assertion, because the loop below indexes problems() by the expected count.
        ASSERT_EQ(log.problems().size(), c.kinds.size());
        for (std::size_t i = 0; i < c.kinds.size(); ++i) {
            EXPECT_EQ(log.problems()[i].kind, c.kinds[i]);
            EXPECT_EQ(log.problems()[i].severity, c.severity);
            EXPECT_FALSE(log.problems()[i].message.empty());
        }
        EXPECT_EQ(log.readable(), c.severity != Severity::fatal);
        // An unreadable log must still be usable without harm to its caller: no columns, a count
        // of zero, and a cursor that ends at once instead of throwing.
        if (!log.readable()) {
            EXPECT_TRUE(log.columns().empty());
            EXPECT_EQ(log.record_count(), 0u);
            EXPECT_FALSE(log.records().next().has_value());
        }
        // check() repeats the layout problems and adds what it finds in the records. These records
        // are sound, so the count stays the same.
        EXPECT_EQ(log.check().size(), c.kinds.size()); // nothing more to find
    }
}

TEST_F(ReaderTest, PartialRecordLeavesTheWholeOnesReadable) {
    LogBuilder b = three_column_log();
    // 4 + 3 bytes make 7 of the 16 that a record needs. They are left out of record_count() and
    // show up in partial_bytes().
    b.u32(1714564804).u8(9).u8(9).u8(9);
    const Log log = Log::open(write(b));
    EXPECT_EQ(log.record_count(), 5u);
    EXPECT_EQ(log.partial_bytes(), 7u);
    // Records are numbered from 0 in messages, so the last whole one of five is record 4.
    EXPECT_NE(log.problems()[0].message.find("7 bytes after record 4"), std::string::npos)
        << log.problems()[0].message;
    EXPECT_EQ(log.record(4).values[0].word(), 42);
}

TEST_F(ReaderTest, CheckFindsTimeGoingBackwardsAndOverlongWords) {
    LogBuilder b;
    b.header(2).address("N7:0").address("F8:0");
    b.record(1000, {1, float_bits(70000.0f)}); // big float bits are fine
    b.record(999, {0x10001, 0});               // backwards, and a word over 16 bits
    b.record(999, {2, 0});                     // equal time is not backwards
    b.record(998, {0x20000, 0});
    const Log log = Log::open(write(b));
    // Opening looks at the layout only; faults inside records appear only once check() has read
    // them.
    EXPECT_TRUE(log.problems().empty());
    const auto found = log.check();
    // Each kind is reported once, however often it occurs. Time steps back at records 1 and 3,
    // which gives one problem that names record 1 and counts "1 more time". The words 0x10001 and
    // 0x20000 likewise share one, which quotes the first, 65537.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].kind, ProblemKind::time_backwards);
    EXPECT_EQ(found[0].severity, Severity::warning);
    EXPECT_NE(found[0].message.find("record 1 "), std::string::npos) << found[0].message;
    EXPECT_NE(found[0].message.find("1 more time"), std::string::npos) << found[0].message;
    EXPECT_EQ(found[1].kind, ProblemKind::word_high_bits);
    EXPECT_NE(found[1].message.find("65537"), std::string::npos) << found[1].message;
    EXPECT_NE(found[1].message.find("N7:0"), std::string::npos) << found[1].message;

    EXPECT_TRUE(Log::open(write(three_column_log(), "sound")).check().empty());
}

TEST_F(ReaderTest, CheckersOfConsecutivePartsMergeIntoTheWholeLogsCheck) {
    // Steps back within a part and from one part to the next, words over 16
    // bits first in a later part: every cut gives the messages of one pass.
    LogBuilder b;
    b.header(2).address("N7:0").address("F8:0");
    // Time steps back at records 2 and 5. The words over 16 bits are at 3 and 5. The 1e30 in the
    // float column has high bits too and must never be counted.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> records{
        {1000, 1}, {1001, 2}, {1000, 3}, {1002, 0x30000}, {1002, 4}, {990, 0x10005}, {995, 6}};
    for (const auto& [time, word] : records) {
        b.record(time, {word, float_bits(1e30f)});
    }
    const Log log = Log::open(write(b));
    const auto whole = log.check();
    ASSERT_EQ(whole.size(), 2u);
    // The messages carry the record numbers and the repeat counts, so comparing them catches a
    // merge that keeps the wrong first record or miscounts.
    const auto messages = [](const std::vector<Problem>& found) {
        std::vector<std::string> out;
        for (const Problem& p : found) {
            out.push_back(p.message);
        }
        return out;
    };
    const std::uint64_t n = records.size();
    for (std::uint64_t cut1 = 0; cut1 <= n; ++cut1) {
        // Starting cut2 at cut1 and letting both reach 0 and n also gives empty parts, at the
        // front, in the middle and at the end.
        for (std::uint64_t cut2 = cut1; cut2 <= n; ++cut2) {
            SCOPED_TRACE("parts cut at " + std::to_string(cut1) + " and " + std::to_string(cut2));
            // One checker for each part, and each sees only its own records. With a cut at 2, no
            // part sees 1001 followed by 1000; only the merge can notice that step.
            std::vector<RecordChecker> parts(3, RecordChecker(log));
            const std::uint64_t bounds[] = {0, cut1, cut2, n};
            for (std::size_t p = 0; p < 3; ++p) {
                RecordCursor cursor = log.records(bounds[p], bounds[p + 1]);
                while (const auto r = cursor.next()) {
                    parts[p].add(*r);
                }
            }
            // Parts are merged in file order, since a step back is judged between the end of one
            // part and the start of the next. An empty middle part must not lose the last time:
            // with both cuts at 2, 1001 still has to meet 1000.
            parts[0].merge(parts[1]);
            parts[0].merge(parts[2]);
            EXPECT_EQ(messages(parts[0].problems(log.problems())), messages(whole));
        }
    }
}

TEST_F(ReaderTest, CursorWalksRangesAcrossItsReadBlocks) {
    // 100 columns make 404-byte records: a 1 MiB block holds 2595 of them.
    LogBuilder b;
    b.header(100);
    for (int i = 0; i < 100; ++i) {
        b.address("N7:" + std::to_string(i));
    }
    // 6000 records take three blocks, of 2595, 2595 and 810, so the walk crosses two block borders
    // and ends in a block that is not full.
    const std::uint32_t records = 6000;
    for (std::uint32_t r = 0; r < records; ++r) {
        b.u32(r);
        for (std::uint32_t c = 0; c < 100; ++c) {
            // Neighbouring records differ by 7 in every column and neighbouring columns by 1, so a
            // view that is off by a record or a slot shows a wrong value.
            b.u32((r * 7 + c) & 0xFFFF);
        }
    }
    const Log log = Log::open(write(b));
    ASSERT_EQ(log.record_count(), records);

    RecordCursor all = log.records();
    std::uint32_t seen = 0;
    while (const auto r = all.next()) {
        ASSERT_EQ(r->index(), seen);
        ASSERT_EQ(r->time(), seen);
        ASSERT_EQ(r->raw(99), (seen * 7 + 99) & 0xFFFF);
        ++seen;
    }
    EXPECT_EQ(seen, records);
    // A finished cursor stays finished: asking again gives nothing and does not start over.
    EXPECT_FALSE(all.next().has_value());

    // The end of a range is exclusive: this one covers 2590 to 2599, ten records.
    RecordCursor part = log.records(2590, 2600);
    EXPECT_EQ(part.position(), 2590u);
    std::uint32_t count = 0;
    while (const auto r = part.next()) {
        EXPECT_EQ(r->time(), 2590 + count);
        EXPECT_EQ(r->value(3).word(), ((2590 + count) * 7 + 3) & 0xFFFF);
        ++count;
    }
    EXPECT_EQ(count, 10u);
    // An end beyond the log is cut back to the record count, which leaves 5990 to 5999.
    RecordCursor clamped = log.records(5990, 1u << 30);
    int clamped_count = 0;
    while (clamped.next()) {
        ++clamped_count;
    }
    EXPECT_EQ(clamped_count, 10);
    // A start past the last record, or an end before the start, is an empty range and not an
    // error.
    EXPECT_FALSE(log.records(7000).next().has_value());
    EXPECT_FALSE(log.records(10, 5).next().has_value());
}

// A log cut while a cursor walks it: the cursor hands back only the records
// read whole before the cut, then reports it; none of a block read in part.
TEST_F(ReaderTest, CursorReportsALogCutWhileItReads) {
    // 100 columns: 404-byte records, 2595 to a 1 MiB block.
    LogBuilder b;
    b.header(100);
    for (int i = 0; i < 100; ++i) {
        b.address("N7:" + std::to_string(i));
    }
    for (std::uint32_t r = 0; r < 6000; ++r) {
        b.u32(r);
        for (std::uint32_t c = 0; c < 100; ++c) {
            b.u32(c);
        }
    }
    const auto p = write(b);
    const Log log = Log::open(p);
    RecordCursor cursor = log.records();
    ASSERT_TRUE(cursor.next().has_value()); // the first block is read
    std::error_code ec;
    // Cut inside the second block: 3000 records and a part of the next.
    std::filesystem::resize_file(p, log.data_offset() + 3000 * log.record_size() + 10, ec);
    if (ec) {
        GTEST_SKIP() << "this platform cannot cut a file that is open: " << ec.message();
    }
    // Starts at 1 because record 0 was taken above, to make the cursor load its first block before
    // the cut.
    std::uint64_t handed = 1;
    std::string error;
    try {
        while (const auto r = cursor.next()) {
            ASSERT_EQ(r->time(), handed) << "record " << handed;
            ++handed;
        }
    } catch (const Error& e) {
        error = e.what();
    }
    // The first block, records 0 to 2594, was in memory before the cut. The second finds only 2595
    // to 2999 whole, and those 405 are not handed back, although the message names 3000 as the
    // first record missing.
    EXPECT_EQ(handed, 2595u) << "records handed back from the block read in part";
    EXPECT_NE(error.find("ended before record 3000: it was cut while being read"),
              std::string::npos)
        << error;

    // Cut to nothing before the first read: not one record, the cut reported.
    std::filesystem::resize_file(p, 0, ec);
    ASSERT_FALSE(ec) << ec.message();
    // The log was not refreshed and still counts 6000 records, so the cursor expects data and must
    // report its absence instead of ending quietly.
    RecordCursor none = log.records();
    try {
        const auto first = none.next();
        ADD_FAILURE() << "a record from an empty file, time " << (first ? first->time() : 0);
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("ended before record 0"), std::string::npos)
            << e.what();
    }
}

TEST_F(ReaderTest, RefreshTakesInAppendedRecordsAndNoticesANewFile) {
    const auto p = write(three_column_log());
    Log log = Log::open(p);
    EXPECT_EQ(log.refresh(), Refresh::same);

    LogBuilder half;
    // 8 of the 16 bytes of a record. No whole record is added, so refresh() answers same, yet it
    // must still update the partial bytes and the problem list.
    half.u32(1714564804).u32(1);
    half.append_to(p);
    EXPECT_EQ(log.refresh(), Refresh::same);
    EXPECT_EQ(log.partial_bytes(), 8u);
    ASSERT_EQ(log.problems().size(), 1u);

    LogBuilder rest;
    // The other 8 bytes complete record 5. The earlier warning must then go, since the list
    // describes the file as it is now.
    rest.u32(2).f32(2.5f);
    rest.append_to(p);
    EXPECT_EQ(log.refresh(), Refresh::grown);
    EXPECT_EQ(log.record_count(), 6u);
    EXPECT_TRUE(log.problems().empty());
    EXPECT_EQ(log.record(5).values[2].as_float(), 2.5f);

    // Made anew under the same name, same columns, another creation time: the
    // same size or more, but not the same log.
    HeaderFields f;
    f.nitems = 3;
    f.ctime = 1714600000;
    LogBuilder other;
    other.header(f).address("N7:0").address("N7:1").address("F8:0");
    // Eight records make 159 + 128 = 287 bytes, more than the 255 counted before. By size alone
    // this would pass for growth; the header has to be compared.
    for (int i = 0; i < 8; ++i) {
        other.record(1714600000, {0, 0, 0});
    }
    other.write(p);
    EXPECT_EQ(log.refresh(), Refresh::changed);
    EXPECT_EQ(log.record_count(), 6u); // kept its old figures

    // Cut shorter than what was counted.
    three_column_log().write(p);
    Log again = Log::open(p);
    LogBuilder cut;
    // 170 bytes keep the header and all three addresses, so nothing but the loss of the counted
    // records gives the change away.
    cut.text(three_column_log().bytes().substr(0, 170));
    cut.write(p);
    EXPECT_EQ(again.refresh(), Refresh::changed);
}

TEST_F(ReaderTest, StillAtPathUntilTheFileIsReplaced) {
    const auto p = write(three_column_log());
    const Log log = Log::open(p);
    EXPECT_TRUE(log.still_at_path());
    std::filesystem::rename(p, dir / "moved.bin");
    EXPECT_FALSE(log.still_at_path());
    // The new file has the same bytes as the old one, so comparing contents would not tell them
    // apart; the answer must depend on which file the path now leads to.
    three_column_log().write(p); // a new file under the old name
    EXPECT_FALSE(log.still_at_path());
    EXPECT_TRUE(Log::open(p).still_at_path());
}

TEST_F(ReaderTest, UnopenableFilesThrowWithTheirName) {
    const auto missing = dir / "missing.bin";
    try {
        (void)Log::open(missing);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("missing.bin"), std::string::npos) << e.what();
    }
    // A directory exists but is no log file; it must give the same Error type as a missing file.
    EXPECT_THROW((void)Log::open(dir.path()), Error);
}

TEST_F(ReaderTest, ReadsPastFourGibibytesInASparseFile) {
#ifdef _WIN32
    GTEST_SKIP() << "sparse files are a POSIX test here";
#else
    // One column: 8-byte records. Enough zero records to pass 4 GiB, then one
    // record written at the very end.
    LogBuilder head;
    head.header(1).address("F8:0");
    const auto p = write(head);
    const std::uint64_t records = (std::uint64_t{5} << 30) / 8; // 5 GiB of records
    // The data starts at 120 + 13 = 133. Sizes and offsets here do not fit in 32 bits, which is
    // what the test is for.
    const std::uint64_t size = 133 + records * 8;
    std::error_code ec;
    // Growing the file by resizing fills it with zeros without writing them, so it needs little
    // disk space where sparse files are supported. The last 8 bytes are left for the append below.
    std::filesystem::resize_file(p, size - 8, ec);
    if (ec) {
        GTEST_SKIP() << "cannot make a sparse file here: " << ec.message();
    }
    LogBuilder last;
    // The time is above the largest signed 32-bit number, so it also shows that times are read as
    // unsigned.
    last.record(4000000000u, {float_bits(-2.25f)});
    last.append_to(p);
    ASSERT_EQ(std::filesystem::file_size(p), size);

    const Log log = Log::open(p);
    ASSERT_TRUE(log.readable());
    EXPECT_EQ(log.file_size(), size);
    EXPECT_EQ(log.record_count(), records);
    const Record r = log.record(records - 1);
    EXPECT_EQ(r.time, 4000000000u);
    EXPECT_EQ(r.values[0].as_float(), -2.25f);

    // Without an end the range runs to the last record. The first of the two lies in the
    // zero-filled part, hence its time of 0.
    RecordCursor tail = log.records(records - 2);
    EXPECT_EQ(tail.next()->time(), 0u);
    const auto final_view = tail.next();
    ASSERT_TRUE(final_view.has_value());
    EXPECT_EQ(final_view->index(), records - 1);
    EXPECT_EQ(final_view->value(0).as_float(), -2.25f);
    EXPECT_FALSE(tail.next().has_value());
#endif
}

// The values cover the epoch, a leap day in a century year divisible by 400, and the largest
// unsigned 32-bit time, which a signed 32-bit conversion would turn into a date before 1970.
TEST(FormatUtc, WritesIso8601) {
    EXPECT_EQ(format_utc(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(format_utc(1714564800), "2024-05-01T12:00:00Z");
    EXPECT_EQ(format_utc(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(format_utc(4294967295u), "2106-02-07T06:28:15Z");
}

} // namespace
} // namespace snaplog::test
