// The data log through the real module: the bytes of a new log, appending to
// and replacing an existing one, the outputs of SNAPREC and LOGCLOSE, the
// free-space limit, and every failure of the log file at install and on a
// reopen.
#include "module_fixture.h"

#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>

namespace snaprec_test {
namespace {

using support::float_bits;
using support::kAddressTextSize;
using support::kCtimeAt;
using support::kDatetimeAt;
using support::kHeaderSize;
using support::kNitemsAt;
using support::kSparesAt;
using support::kStatusAt;
using support::kTypeAt;
using support::kVersionAt;
using support::le32;
using support::read_at;

// The name the module logs to when the command line has no LOGFILE=. It is relative, so the tests
// work in the current directory.
constexpr const char* kLog = "SNAPREC.BIN";

// Three columns: two words and a float. A new log for them is 159 bytes and
// each record 16.
const char* const kThreeList = "N7:0 N7:1 F8:0\n";
// The texts must match kThreeList in spelling and order, because the module compares the stored
// address texts with its list in that way.
const std::vector<std::string> kThree = {"N7:0", "N7:1", "F8:0"};
// 120 bytes of header and three address texts of 13 bytes: 120 + 39 = 159.
constexpr uint32_t kThreeStart = 159;
// One time word and three values of four bytes each.
constexpr uint32_t kThreeRecord = 16;

// Cut to 32 bits like the time words in the log, so that the two can be compared directly. Tests
// take it before and after a step and expect the logged time to lie between.
uint32_t now() {
    return static_cast<uint32_t>(std::time(nullptr));
}

std::vector<uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// `count` records of `columns` values each, every word different.
std::vector<std::vector<uint32_t>> records(size_t count, size_t columns) {
    // Word 0 is a time, 1600000000 plus the record's index; the others are 0x10000 * (r + 1) + c.
    // Record 1, column 2 is thus 0x20002. The upper half is not zero, which tells these values
    // from logged integer words, whose upper half is.
    std::vector<std::vector<uint32_t>> out;
    for (uint32_t r = 0; r < count; ++r) {
        std::vector<uint32_t> record{1600000000u + r};
        for (uint32_t c = 0; c < columns; ++c) {
            record.push_back(0x10000u * (r + 1) + c);
        }
        out.push_back(record);
    }
    return out;
}

// Overwrites with.size() bytes of a copy from `at` on, so the length stays the same as long as the
// new bytes end inside the text. Past the end it would grow, and an `at` beyond the size throws.
std::string patched(std::string bytes, size_t at, const std::string& with) {
    bytes.replace(at, with.size(), with);
    return bytes;
}

// The bytes a new log for `columns` holds before its first record, with the
// creation time `ctime`.
std::string new_log(const std::vector<std::string>& columns, uint32_t ctime) {
    // The creation time is the one header field a test cannot know beforehand; everything else
    // comes from log_image.
    return patched(log_image(columns), kCtimeAt, le32(ctime));
}

// A matching log for no addresses, grown sparsely to `size` bytes (its
// records are all zero).
void make_sparse_log(uint64_t size) {
    write_file(kLog, log_image({}));
    // Extending the file this way lets the tests have logs of gigabytes without writing their
    // contents.
    fs::resize_file(kLog, size);
}

// The base is a parameter so that the same helpers serve ModuleTest and SeamTest, whose module
// takes its clock and free space from the test. Members of a dependent base are not found by plain
// lookup, hence the this-> throughout.
template <class Base> class LogFixture : public Base {
protected:
    // One true scan of SNAPREC with the default cells; checks its result.
    void snap(int times = 1) {
        // The default cells are N7:100 for ErrCode and N7:101 for FileSiz. The scan answers TRUE
        // even when the record fails, so a caller has to check errcode() itself.
        auto rung = this->snaprec_rung();
        for (int i = 0; i < times; ++i) {
            EXPECT_EQ(rung.scan(true), TRUE);
        }
    }
    // LOGCLOSE puts its result in N7:102. The module stays installed, and the next true SNAPREC
    // opens the log again.
    void logclose() {
        auto rung = this->logclose_rung();
        EXPECT_EQ(rung.scan(true), TRUE);
    }
    // Closes the log through LOGCLOSE and reads it: every record written so
    // far is then in the file.
    LogReader close_and_read(const char* name = kLog) {
        logclose();
        return read_log(name);
    }
    void set(const std::string& address, int32_t value) {
        this->host->table().set_word(address, value);
    }
    void set_float(const std::string& address, float value) {
        this->host->table().set_float(address, value);
    }
    int16_t errcode() const { return this->word("N7:100"); }
    int16_t filesiz() const { return this->word("N7:101"); }
    // Values for the three columns of kThree that tell one record from another.
    void set_three(int32_t k) {
        set("N7:0", k);
        set("N7:1", 1000 + k);
        // A small whole number plus 0.5 is exact in a float, so its bits can be compared without a
        // tolerance.
        set_float("F8:0", static_cast<float>(k) + 0.5f);
    }
    // Word 0 of a record is its time, so the columns start at word 1. Logged integers are
    // zero-extended 16-bit words, so k must lie from 0 to 31767 for both k and 1000 + k to compare
    // equal.
    void expect_three(const LogReader& log, size_t record, int32_t k) {
        EXPECT_EQ(log.word(record, 1), static_cast<uint32_t>(k)) << "record " << record;
        EXPECT_EQ(log.word(record, 2), static_cast<uint32_t>(1000 + k)) << "record " << record;
        EXPECT_EQ(log.word(record, 3), float_bits(static_cast<float>(k) + 0.5f))
            << "record " << record;
    }
    // A log of kThree holding one record of set_three(k) for each k, in order.
    void expect_three_records(const LogReader& log, const std::vector<int32_t>& ks) {
        // The size is settled first because the loop reads each record at its place on the grid. A
        // failed ASSERT leaves this helper only, not the calling test.
        ASSERT_EQ(log.size(), kThreeStart + ks.size() * kThreeRecord);
        EXPECT_EQ(log.columns(), kThree);
        for (size_t r = 0; r < ks.size(); ++r) {
            expect_three(log, r, ks[r]);
        }
    }
    // Deinstalls, with nothing left held, and reads the log.
    LogReader deinstall_and_read() {
        // EXPECT is used here since an ASSERT cannot leave a function that returns a value.
        EXPECT_EQ(this->deinstall(), 0u);
        this->expect_nothing_held();
        return read_log(kLog);
    }
    // A new log of kThree, created between `before` and `after`, holding one
    // record of set_three(k).
    void expect_new_three(const LogReader& log, uint32_t before, uint32_t after, int32_t k) {
        ASSERT_EQ(log.size(), kThreeStart + kThreeRecord);
        // The creation time is taken from the log, checked against the two bounds, and then put
        // into the expected image. That way the remaining header bytes and the address texts are
        // compared exactly.
        const uint32_t ctime = log.ctime();
        EXPECT_GE(ctime, before);
        EXPECT_LE(ctime, after);
        EXPECT_EQ(std::string(log.bytes.begin(), log.bytes.begin() + kThreeStart),
                  new_log(kThree, ctime));
        expect_three(log, 0, k);
    }
};

using LogFile = LogFixture<ModuleTest>;
using Snaprec = LogFixture<ModuleTest>;
using LogFaults = LogFixture<ModuleTest>;
using FreeSpace = LogFixture<SeamTest>;
using Clock = LogFixture<SeamTest>;

// ---- The file ----------------------------------------------------------------

TEST_F(LogFile, ANewLogIsWrittenByteForByteThroughACloseAndReopen) {
    write_list(kThreeList);
    const uint32_t before_install = now();
    ASSERT_EQ(install(), 0u);
    const uint32_t after_install = now();
    EXPECT_EQ(host->console(), std::string(kInitializing) + kCreating + kCompleted);

    // The close comes before the first record, so this reads the header and address texts alone
    // and makes the first snap() below reopen the log.
    const LogReader created = close_and_read();
    std::string header = "VLMRLOG ";
    // The lengths are given explicitly because a literal with NULs in it would otherwise end at
    // the first one.
    header += std::string("\x02\x00\x00\x00", 4); // version 2, status 0
    header += std::string("\x03\x00\x00\x00", 4); // three items
    header += le32(created.ctime());              // ctime, checked below
    header += std::string("\x04\x00\x00\x00", 4); // type 4
    header += std::string(80, '\0');              // spares
    // 44 41 54 45 2F 54 49 4D 45 20 20 20 00 20 20 00
    header += std::string("DATE/TIME   \0  \0", 16);
    for (const char* text : {"N7:0", "N7:1", "F8:0"}) {
        std::string field = text;
        // Each text fills 13 bytes, padded with NULs: "N7:0" is followed by nine of them.
        field.resize(13, '\0');
        header += field;
    }
    ASSERT_EQ(header.size(), kThreeStart);
    EXPECT_EQ(created.bytes, bytes_of(header));
    EXPECT_GE(created.ctime(), before_install);
    EXPECT_LE(created.ctime(), after_install);

    // The first record reopens the log; each is one write, and each value's
    // storage is asked for afresh.
    std::vector<std::pair<uint32_t, uint32_t>> taken;
    // For k = 1 the call also reopens the log. The file matches, so no header is written and the
    // count of writes still rises by exactly one.
    for (int32_t k = 1; k <= 5; ++k) {
        set_three(k);
        const auto writes = host->calls(SLOT_HlpFwrite);
        const auto pointers = host->calls(SLOT_HlpDtWordPtr);
        const uint32_t before = now();
        snap();
        taken.emplace_back(before, now());
        EXPECT_EQ(errcode(), 0);
        EXPECT_EQ(filesiz(), 0);
        EXPECT_EQ(host->calls(SLOT_HlpFwrite), writes + 1);
        // One request for each of the three columns. A pointer kept from an earlier scan would
        // make the count rise by less.
        EXPECT_EQ(host->calls(SLOT_HlpDtWordPtr), pointers + 3);
    }
    ASSERT_EQ(deinstall(), 0u);
    expect_nothing_held();

    const LogReader log = read_log(kLog);
    // 159 bytes before the records and 5 * 16 of records.
    ASSERT_EQ(log.size(), 239u);
    EXPECT_EQ(std::vector<uint8_t>(log.bytes.begin(), log.bytes.begin() + kThreeStart),
              bytes_of(header));
    for (size_t r = 0; r < 5; ++r) {
        EXPECT_GE(log.word(r, 0), taken[r].first) << "record " << r;
        EXPECT_LE(log.word(r, 0), taken[r].second) << "record " << r;
        expect_three(log, r, static_cast<int32_t>(r) + 1);
    }
}

TEST_F(LogFile, ValuesAreFloatBitsOrZeroExtendedWords) {
    // The list mixes floats, integers, a single bit and words from inside timers and counters, so
    // that both the width and the choice of the word are tested.
    write_list("F8:0 N7:0 N7:1 N7:2 B3:4/15 T4:2.ACC C5:1.PRE F8:1 N7:3\n");
    set_float("F8:0", 1.5f);
    set("N7:0", -1);
    set("N7:1", 32767);
    set("N7:2", -32768);
    set("B3:4", 0x8001); // the whole word of the bit
    set("T4:2.DN", 0x1111);
    set("T4:2.PRE", 0x2222);
    set("T4:2.ACC", 0x3333);
    set("C5:1.DN", 0x4444);
    set("C5:1.PRE", 0x5555);
    set("C5:1.ACC", 0x6666);
    set_float("F8:1", -2.0f);
    // N7:3 stays 0.
    ASSERT_EQ(install(), 0u);
    snap();
    EXPECT_EQ(errcode(), 0);
    const LogReader log = close_and_read();
    // Nine texts of 13 bytes, then one record of ten words: 120 + 117 + 40 = 277.
    ASSERT_EQ(log.size(), 120u + 13 * 9 + 4 * 10);

    // Integers are stored low byte first with a zero upper half: -1 gives FF FF 00 00, not four FF
    // bytes. A reader has to sign-extend the lower half. The different values in T4:2 and C5:1
    // show which word was read.
    const struct {
        const char* address;
        std::string stored;
    } cases[] = {
        {"F8:0", std::string("\x00\x00\xC0\x3F", 4)},
        {"N7:0", std::string("\xFF\xFF\x00\x00", 4)},
        {"N7:1", std::string("\xFF\x7F\x00\x00", 4)},
        {"N7:2", std::string("\x00\x80\x00\x00", 4)},
        {"B3:4/15", std::string("\x01\x80\x00\x00", 4)},
        {"T4:2.ACC", std::string("\x33\x33\x00\x00", 4)},
        {"C5:1.PRE", std::string("\x55\x55\x00\x00", 4)},
        {"F8:1", std::string("\x00\x00\x00\xC0", 4)},
        {"N7:3", std::string(4, '\0')},
    };
    // Skips the time word at the start of the record.
    size_t at = log.records_start() + 4;
    size_t k = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(log.column(k), c.address);
        EXPECT_EQ(std::vector<uint8_t>(log.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                       log.bytes.begin() + static_cast<std::ptrdiff_t>(at + 4)),
                  bytes_of(c.stored))
            << c.address;
        at += 4;
        ++k;
    }
}

TEST_F(LogFile, NoAddressesGiveAHeaderAloneAndTimeOnlyRecords) {
    // A list file holding only blanks is accepted and names no address, unlike an empty one, which
    // makes the install fail.
    write_list(" \n");
    ASSERT_EQ(install(), 0u);
    LogReader log = close_and_read();
    EXPECT_EQ(log.size(), 120u);
    EXPECT_EQ(log.nitems(), 0);

    // Accepted again with no text to compare.
    ASSERT_EQ(deinstall(), 0u);
    host->clear_console();
    ASSERT_EQ(install(), 0u);
    EXPECT_EQ(host->console(), std::string(kInitializing) + size_line(120) + kCompleted);
    const uint32_t before = now();
    snap(3);
    const uint32_t after = now();
    EXPECT_EQ(errcode(), 0);
    log = close_and_read();
    // The records shrink to their time words: 120 + 3 * 4 = 132.
    ASSERT_EQ(log.size(), 132u);
    for (size_t r = 0; r < 3; ++r) {
        EXPECT_GE(log.word(r, 0), before);
        EXPECT_LE(log.word(r, 0), after);
    }
}

TEST_F(LogFile, AppendsToAMatchingLog) {
    write_list(kThreeList);
    const std::string old = log_image(kThree, records(5, 3));
    // The image is 159 + 5 * 16 = 239 bytes, the figure in the size line below.
    ASSERT_EQ(old.size(), 239u);
    write_file(kLog, old);
    ASSERT_EQ(install(), 0u);
    EXPECT_EQ(host->console(), std::string(kInitializing) + size_line(239) + kCompleted);
    set_three(7);
    snap();
    EXPECT_EQ(errcode(), 0);
    ASSERT_EQ(deinstall(), 0u);
    const LogReader log = read_log(kLog);
    ASSERT_EQ(log.size(), 255u);
    // The old part must survive byte for byte: appending neither rewrites the header nor touches
    // earlier records.
    EXPECT_EQ(std::string(log.bytes.begin(), log.bytes.begin() + 239), old);
    // The five old records are 0 to 4, so the new one has index 5.
    expect_three(log, 5, 7);
}

TEST_F(LogFile, FieldsThatAreNotExaminedDoNotStopTheAppend) {
    write_list(kThreeList);
    const std::string good = log_image(kThree, records(5, 3));
    // A text such as "N7:0" and its NUL take 5 of the 13 bytes, which leaves 8 bytes of tail. The
    // patches start at offset 5 of a field, or at its NUL in the last case, so the texts
    // themselves still match.
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"status", patched(good, kStatusAt, "\xFF\x7F")},
        {"ctime", patched(good, kCtimeAt, le32(0xFFFFFFFFu))},
        {"spares", patched(good, kSparesAt, std::string(80, '\xEE'))},
        {"datetime", patched(good, kDatetimeAt, "TIME/DATE!!!!!!!")},
        // Bytes after an address text's terminator.
        {"text tails", patched(patched(good, kHeaderSize + 5, std::string(8, 'Z')),
                               kHeaderSize + 2 * kAddressTextSize + 5, "\x01\x02")},
        {"tail after a full text",
         patched(good, kHeaderSize + kAddressTextSize + 4, std::string("\0N7:1\0\0\0\0", 9))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each patch must keep the length, or the case would test the size rather than the field
        // it names.
        ASSERT_EQ(c.file.size(), 239u);
        write_file(kLog, c.file);
        host->clear_console();
        ASSERT_EQ(install(), 0u);
        EXPECT_EQ(host->console(), std::string(kInitializing) + size_line(239) + kCompleted);
        snap();
        ASSERT_EQ(deinstall(), 0u);
        const LogReader log = read_log(kLog);
        ASSERT_EQ(log.size(), 255u);
        // The odd bytes are still there afterwards: an accepted header is kept as found and not
        // tidied up.
        EXPECT_EQ(std::string(log.bytes.begin(), log.bytes.begin() + 239), c.file);
    }
}

// Each case differs from a matching log in one respect that the module examines. The answer is the
// same for all: success, a creating line instead of a size line, and a new log without the old
// records.
TEST_F(LogFile, EveryMismatchReplacesTheLog) {
    write_list(kThreeList);
    const std::string good = log_image(kThree, records(5, 3));
    // Fields the new header must not take over from a rejected file.
    const std::string noisy =
        patched(patched(good, kStatusAt, "\x55\x55"), kSparesAt, std::string(80, '\x77'));
    // A patch that puts in a NUL uses std::string(1, '\0'), as the literal "\0" would convert to
    // an empty string and change nothing. The patches at offset + 1 show that the second byte of
    // version and type counts too.
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"empty file", ""},
        {"order", log_image({"N7:1", "N7:0", "F8:0"}, records(5, 3))},
        {"one address fewer", log_image({"N7:0", "N7:1"}, records(5, 2))},
        {"one address more", log_image({"N7:0", "N7:1", "F8:0", "N7:2"}, records(5, 4))},
        {"nitems 2 over three texts", patched(good, kNitemsAt, le32(2))},
        {"nitems 4 over three texts", patched(good, kNitemsAt, le32(4))},
        {"version 3", patched(noisy, kVersionAt, "\x03")},
        {"version 0x0102", patched(good, kVersionAt + 1, "\x01")},
        {"version 0", patched(good, kVersionAt, std::string(1, '\0'))},
        {"type 5", patched(good, kTypeAt, "\x05")},
        {"type 0x104", patched(good, kTypeAt + 1, "\x01")},
        {"identity ends in NUL", patched(noisy, 7, std::string(1, '\0'))},
        {"identity in lower case", patched(good, 0, "vlmrlog ")},
        {"identity's first byte", patched(good, 0, "X")},
        {"identity's blank", patched(good, 7, "X")},
        {"text in lower case", log_image({"N7:0", "n7:1", "F8:0"}, records(5, 3))},
        {"text longer", log_image({"N7:0", "N7:10", "F8:0"}, records(5, 3))},
        {"text shorter", log_image({"N7:0", "N7:", "F8:0"}, records(5, 3))},
        {"last text", log_image({"N7:0", "N7:1", "F8:1"}, records(5, 3))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(kLog, c.file);
        host->clear_console();
        const uint32_t before = now();
        ASSERT_EQ(install(), 0u);
        const uint32_t after = now();
        EXPECT_EQ(host->console(), std::string(kInitializing) + kCreating + kCompleted);
        set_three(3);
        snap();
        ASSERT_EQ(deinstall(), 0u);
        // The comparison covers the first 159 bytes, so a status or spares value carried over from
        // the noisy file would fail it. The size check shows that the old records are gone.
        expect_new_three(read_log(kLog), before, after, 3);
    }
}

TEST_F(LogFile, LogShorterThanItsHeaderIsLeftAloneWith1005) {
    write_list(kThreeList);
    const std::string good = log_image(kThree, records(1, 3));
    // From 1 to 119 bytes the header cannot be read whole. An empty file, or one of 120 bytes and
    // more with an incomplete address block, is replaced instead.
    for (size_t size : {size_t{1}, size_t{12}, size_t{119}}) {
        SCOPED_TRACE(size);
        const std::string stub = good.substr(0, size);
        write_file(kLog, stub);
        host->clear_console();
        EXPECT_EQ(install(), 1005u);
        EXPECT_EQ(host->console(), std::string(kInitializing) + kDeinstalling + failed(1005));
        expect_nothing_held();
        // The refused file keeps its bytes, and the scan below answers 1010 because the failed
        // install left the module uninitialised.
        EXPECT_EQ(read_file(kLog), stub);
        snap();
        EXPECT_EQ(errcode(), 1010);
    }
}

// A directory under the log's name is found with size 0, like a missing log:
// the module tries to create the log there, which fails with 1003, at
// install and at a reopen. The directory stays as it was.
TEST_F(LogFile, DirectoryUnderTheLogsNameFailsTheCreateWith1003) {
    write_list(kThreeList);
    fs::create_directory(kLog);
    // The file inside would be lost if the module removed or replaced the directory.
    write_file(fs::path(kLog) / "inside.txt", "kept");
    EXPECT_EQ(install(), 1003u);
    EXPECT_EQ(host->console(),
              std::string(kInitializing) + kCreating + kDeinstalling + failed(1003));
    expect_nothing_held();
    EXPECT_EQ(read_file(fs::path(kLog) / "inside.txt"), "kept");

    // The second half puts the directory there while the log is closed, so that the reopen meets
    // it.
    fs::remove_all(kLog);
    ASSERT_EQ(install(), 0u);
    logclose();
    fs::remove(kLog);
    fs::create_directory(kLog);
    host->clear_console();
    snap();
    EXPECT_EQ(errcode(), 1003);
    // A failed reopen speaks through ErrCode alone. The console lines belong to the install.
    EXPECT_EQ(host->console(), "");
    EXPECT_EQ(host->streams_open(), 0u);
    // The failed reopen left the module installed, so the deinstall runs as usual.
    ASSERT_EQ(deinstall(), 0u);
    EXPECT_TRUE(fs::is_directory(kLog));
}

TEST_F(LogFile, LogEndingInsideItsAddressBlockIsReplaced) {
    write_list(kThreeList);
    const std::string good = log_image(kThree);
    // The header takes 120 bytes and each text 13: 120 has no text, 133 exactly one, 140 ends
    // inside the second, and 158 lacks the last byte.
    for (size_t size : {size_t{120}, size_t{133}, size_t{140}, size_t{158}}) {
        SCOPED_TRACE(size);
        write_file(kLog, good.substr(0, size));
        host->clear_console();
        ASSERT_EQ(install(), 0u);
        EXPECT_EQ(host->console(), std::string(kInitializing) + kCreating + kCompleted);
        set_three(4);
        snap();
        EXPECT_EQ(errcode(), 0);
        expect_three_records(deinstall_and_read(), {4});
    }
}

// Records are found by their offset from the end of the address block, so appending after a
// partial one would shift all the later ones. The new record starts where the partial one did.
TEST_F(LogFile, PartialRecordAtTheEndIsOverwrittenToKeepTheGrid) {
    const struct {
        const char* list;
        std::vector<std::string> columns;
        size_t whole_records;
        size_t partial_bytes;
    } cases[] = {
        {kThreeList, kThree, 5, 1}, {kThreeList, kThree, 5, 7}, {kThreeList, kThree, 5, 15},
        {kThreeList, kThree, 0, 9}, {" \n", {}, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns.size()) + " columns, " +
                     std::to_string(c.whole_records) + " records and " +
                     std::to_string(c.partial_bytes) + " bytes");
        write_list(c.list);
        const std::string whole = log_image(c.columns, records(c.whole_records, c.columns.size()));
        // The partial part is shorter than a record in every case, so the new record covers all of
        // it and no 0xAB byte remains.
        write_file(kLog, whole + std::string(c.partial_bytes, '\xAB'));
        host->clear_console();
        ASSERT_EQ(install(), 0u);
        // The size line shows the whole records only: for 5 records and 7 bytes it says 239,
        // although the file has 246.
        EXPECT_EQ(host->console(),
                  std::string(kInitializing) + size_line(whole.size()) + kCompleted);
        set("N7:0", 41);
        set("N7:1", 42);
        set_float("F8:0", 4.25f);
        snap();
        EXPECT_EQ(errcode(), 0);
        ASSERT_EQ(deinstall(), 0u);
        const LogReader log = read_log(kLog);
        // One word for the time and one for each column: 16 bytes with three columns, 4 with none.
        const size_t record = 4 * (c.columns.size() + 1);
        ASSERT_EQ(log.size(), whole.size() + record);
        EXPECT_EQ(std::string(log.bytes.begin(),
                              log.bytes.begin() + static_cast<std::ptrdiff_t>(whole.size())),
                  whole);
        // Without addresses the record holds only its time, so there are no columns to check.
        if (!c.columns.empty()) {
            EXPECT_EQ(log.word(c.whole_records, 1), 41u);
            EXPECT_EQ(log.word(c.whole_records, 2), 42u);
            EXPECT_EQ(log.word(c.whole_records, 3), float_bits(4.25f));
        }
    }
}

TEST_F(LogFile, PartialRecordIsNotCountedInFileSiz) {
    // 53 whole records of three addresses are 1007 bytes; with 15 bytes of a
    // partial one the file is 1022. The next record makes it 1023, not 1038.
    write_list(kThreeList);
    write_file(kLog, log_image(kThree, records(53, 3)) + std::string(15, '\x01'));
    ASSERT_EQ(install(), 0u);
    EXPECT_EQ(host->console(), std::string(kInitializing) + size_line(1007) + kCompleted);
    set("N7:101", -7);
    snap();
    EXPECT_EQ(errcode(), 0);
    // 1023 bytes round down to 0 KB. Had the 15 stray bytes been counted, 1038 would give 1.
    EXPECT_EQ(filesiz(), 0);
    EXPECT_EQ(close_and_read().size(), 1023u);
}

TEST_F(LogFile, LogOf2GiBOrMoreIsRefusedAndKept) {
    write_list(" \n");
    // The second size is 120 in its lower 32 bits, which is just the size of a matching log
    // without records. A size cut to 32 bits would let it through.
    for (uint64_t size : {uint64_t{1} << 31, (uint64_t{1} << 32) + 120}) {
        SCOPED_TRACE(size);
        make_sparse_log(size);
        host->clear_console();
        EXPECT_EQ(install(), 1004u);
        EXPECT_EQ(host->console(), std::string(kInitializing) + kDeinstalling + failed(1004));
        expect_nothing_held();
        EXPECT_EQ(fs::file_size(kLog), size);
        // Neither the size nor the header has changed: the log was refused, not replaced.
        EXPECT_EQ(read_at(kLog, 0, 120), log_image({}));
    }
}

TEST_F(LogFile, ReinstallWithoutDeinstallReleasesTheFirstAndReopensTheLog) {
    write_list(kThreeList);
    ASSERT_EQ(install(), 0u);
    set_three(1);
    snap(2);
    host->clear_console();
    // The first install's lists, buffer and stream are released (its records
    // written out) before the log is looked at again.
    ASSERT_EQ(install(), 0u);
    // The two records count in the size, 159 + 2 * 16 = 191, so the first stream was closed before
    // the look-up.
    EXPECT_EQ(host->console(), std::string(kInitializing) + size_line(191) + kCompleted);
    // Three blocks and one stream are what a single install holds, so nothing of the first is left
    // over.
    EXPECT_EQ(host->blocks_outstanding(), 3u);
    EXPECT_EQ(host->streams_open(), 1u);
    set_three(2);
    snap();
    EXPECT_EQ(errcode(), 0);
    expect_three_records(deinstall_and_read(), {1, 1, 2});
}

// ---- SNAPREC and LOGCLOSE ------------------------------------------------------

TEST_F(Snaprec, ReopenAfterLogcloseIsSilentAndAppends) {
    write_list(kThreeList);
    ASSERT_EQ(install(), 0u);
    set_three(1);
    snap(2);
    set("N7:102", 99);
    auto close = logclose_rung();
    close.scan(false);
    // A false rung still resets the error cell to 0, but it leaves the stream open.
    EXPECT_EQ(word("N7:102"), 0);
    EXPECT_EQ(host->streams_open(), 1u); // a false LOGCLOSE closes nothing

    EXPECT_EQ(close_and_read().size(), 191u);
    EXPECT_EQ(host->streams_open(), 0u);
    EXPECT_EQ(word("N7:102"), 0);
    set("N7:102", 99);
    logclose(); // already closed
    EXPECT_EQ(word("N7:102"), 0);

    // A false SNAPREC does not reopen.
    auto rung = snaprec_rung();
    // Only a true rung writes a record, and only then is the log needed again.
    rung.scan(false);
    EXPECT_EQ(host->streams_open(), 0u);

    host->clear_console();
    set_three(2);
    snap();
    EXPECT_EQ(errcode(), 0);
    EXPECT_EQ(host->streams_open(), 1u);
    EXPECT_EQ(host->console(), "");
    expect_three_records(close_and_read(), {1, 1, 2});
}

// Another program appends a whole record to the log between the module's
// look-up of its size and its "r+b" open, at install or at a reopen: the
// records logged after the open follow that record, and none overwrites
// another. The size line shows the size the look-up found.
TEST_F(Snaprec, RecordsFollowOneAppendedBetweenTheLookUpAndTheOpen) {
    write_list(kThreeList);
    for (const bool at_install : {true, false}) {
        SCOPED_TRACE(at_install ? "at install" : "at a reopen");
        std::error_code ignored;
        // The error code is there so that a file that does not exist, as in the first pass, raises
        // no exception.
        fs::remove(kLog, ignored);
        ASSERT_EQ(install(), 0u);
        for (int k = 1; k <= 2; ++k) {
            set_three(k);
            snap();
        }
        if (at_install) {
            ASSERT_EQ(deinstall(), 0u);
        } else {
            logclose();
        }
        bool appended = false;
        host->on_open([&appended](const char*, const char* mode) {
            // "r+b" is how the module opens an existing log for update. The flag lets the hook act
            // once, so later opens append nothing more.
            if (!appended && std::string(mode) == "r+b") {
                appended = true;
                std::ofstream out(kLog, std::ios::binary | std::ios::app);
                // The words are those of set_three(7): 7, 1007 and 7.5. expect_three can therefore
                // check the foreign record like the module's own.
                const std::string record =
                    le32(now()) + le32(7) + le32(1007) + le32(float_bits(7.5f));
                out.write(record.data(), static_cast<std::streamsize>(record.size()));
            }
        });
        if (at_install) {
            host->clear_console();
            ASSERT_EQ(install(), 0u);
            // The line says 191, the size with two records, although the file has 207 bytes by the
            // time it is open.
            EXPECT_EQ(host->console(), std::string(kInitializing) +
                                           size_line(kThreeStart + 2 * kThreeRecord) + kCompleted);
        }
        for (int k = 3; k <= 4; ++k) {
            set_three(k);
            snap();
            EXPECT_EQ(errcode(), 0);
        }
        // The hook refers to `appended`, which ends with this pass, so it has to be removed before
        // then.
        host->on_open(nullptr);
        EXPECT_TRUE(appended);
        ASSERT_EQ(deinstall(), 0u);
        const LogReader log = read_log(kLog);
        ASSERT_EQ(log.size(), kThreeStart + 5 * kThreeRecord);
        // Record 7 stands between the module's own. Writing at the size found by the look-up would
        // have put record 3 over it.
        const int32_t in_order[] = {1, 2, 7, 3, 4};
        for (size_t r = 0; r < 5; ++r) {
            expect_three(log, r, in_order[r]);
        }
    }
}

TEST_F(Snaprec, ReopenAfterTheLogWasRemovedMakesANewOneSilently) {
    write_list(kThreeList);
    write_file(kLog, log_image(kThree, records(60, 3))); // 1119 bytes
    ASSERT_EQ(install(), 0u);
    snap();
    // The new record makes the file 1119 + 16 = 1135 bytes, which is 1 KB. This tells the old log
    // from the new one, whose figure is 0.
    EXPECT_EQ(filesiz(), 1);
    logclose();
    fs::remove(kLog);

    host->clear_console();
    set_three(5);
    const uint32_t before = now();
    snap();
    const uint32_t after = now();
    EXPECT_EQ(errcode(), 0);
    EXPECT_EQ(filesiz(), 0); // 175 bytes
    EXPECT_EQ(host->console(), "");
    // The new log carries its own creation time, taken at the reopen and not at the install.
    expect_new_three(close_and_read(), before, after, 5);
}

TEST_F(Snaprec, ReopenReplacesAMismatchingLogSilently) {
    write_list(kThreeList);
    ASSERT_EQ(install(), 0u);
    logclose();
    // The first two addresses have changed places, so the log has the right size for its columns
    // but the wrong texts.
    write_file(kLog, log_image({"N7:1", "N7:0", "F8:0"}, records(3, 3)));
    host->clear_console();
    set_three(6);
    snap();
    EXPECT_EQ(errcode(), 0);
    EXPECT_EQ(host->console(), "");
    expect_three_records(close_and_read(), {6});
}

// The cells are filled with odd values first: ErrCode must change to 0, while FileSiz must keep
// 1234.
TEST_F(Snaprec, FalseRungWritesOnlyErrCode) {
    write_list(kThreeList);
    ASSERT_EQ(install(), 0u);
    snap();
    set("N7:100", 4321);
    set("N7:101", 1234);
    const auto writes = host->calls(SLOT_HlpFwrite);
    const auto reads = host->calls(SLOT_HlpDtWordPtr);
    auto rung = snaprec_rung();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rung.scan(false), TRUE);
    }
    EXPECT_EQ(errcode(), 0);
    EXPECT_EQ(filesiz(), 1234);
    EXPECT_EQ(host->calls(SLOT_HlpFwrite), writes);
    // A false rung does not even read the logged values, so it costs no call for them.
    EXPECT_EQ(host->calls(SLOT_HlpDtWordPtr), reads);
    EXPECT_EQ(close_and_read().size(), kThreeStart + kThreeRecord);
}

TEST_F(Snaprec, FileSizCountsKilobytesInASixteenBitWord) {
    // Straight from a new log: 0 after each of the first 54 records (1023
    // bytes), 1 after the 55th (1039).
    write_list(kThreeList);
    ASSERT_EQ(install(), 0u);
    for (int k = 1; k <= 55; ++k) {
        set("N7:101", -9);
        snap();
        ASSERT_EQ(errcode(), 0) << "record " << k;
        // 159 + 54 * 16 = 1023 is still 0 KB, and 159 + 55 * 16 = 1039 is 1. The cell is reset
        // before each scan, so an output left unwritten would show.
        ASSERT_EQ(filesiz(), k < 55 ? 0 : 1) << "record " << k;
    }
    ASSERT_EQ(deinstall(), 0u);
    EXPECT_EQ(fs::file_size(kLog), 1039u);
}

TEST_F(Snaprec, FileSizWrapsAtSixtyFourMegabytes) {
    write_list(" \n");
    // Each record is 4 bytes here, as the list is blank. FileSiz is the lower 16 bits of the size
    // in KB, read as signed: 32768 shows as -32768, 65536 as 0, 65537 as 1, and 2097151, which is
    // 0x1FFFFF, as -1.
    const struct {
        uint64_t size_before;
        int16_t filesiz;
    } cases[] = {
        {1020, 1},                 // 1024 bytes after the record
        {(32u << 20) - 4, -32768}, // 32 MiB
        {(64u << 20) - 4, 0},      // 64 MiB
        {(64u << 20) + 1020, 1},   // 64 MiB + 1 KiB
        {(1u << 31) - 8, -1},      // 2 GiB - 4: 2097151 KiB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size_before);
        make_sparse_log(c.size_before);
        host->clear_console();
        ASSERT_EQ(install(), 0u);
        EXPECT_EQ(host->console(),
                  std::string(kInitializing) + size_line(c.size_before) + kCompleted);
        const uint32_t before = now();
        snap();
        const uint32_t after = now();
        EXPECT_EQ(errcode(), 0);
        EXPECT_EQ(filesiz(), c.filesiz);
        ASSERT_EQ(deinstall(), 0u);
        ASSERT_EQ(fs::file_size(kLog), c.size_before + 4);
        // Only the last 4 bytes are read, since loading a log of up to 2 GiB whole would be slow
        // and heavy.
        const std::string time = read_at(kLog, c.size_before, 4);
        ASSERT_EQ(time.size(), 4u);
        const uint32_t stamp = LogReader{bytes_of(time)}.u32(0);
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
    }
}

TEST_F(Snaprec, NoRecordTakesTheLogPast2GiB) {
    // 2 GiB - 8 bytes: one more record fits (2 GiB - 4), the next would not.
    write_list(" \n");
    // The size leaves room for two words below 2 GiB, and one of them may be used: the file has to
    // stay under 2 GiB, not reach it.
    make_sparse_log((uint64_t{1} << 31) - 8);
    ASSERT_EQ(install(), 0u);
    snap();
    EXPECT_EQ(errcode(), 0);
    EXPECT_EQ(filesiz(), -1);
    set("N7:101", 77);
    snap(2);
    // The limit is reported as 1006, like a failed write, and FileSiz keeps the 77 put there
    // beforehand.
    EXPECT_EQ(errcode(), 1006);
    EXPECT_EQ(filesiz(), 77);
    ASSERT_EQ(deinstall(), 0u);
    EXPECT_EQ(fs::file_size(kLog), (uint64_t{1} << 31) - 4);
}

// When both outputs name the same cell, the status must be the value left in it. With 120 + 26 +
// 90 * 12 = 1226 bytes FileSiz would be 1, so a 0 or 1011 shows that ErrCode came last.
TEST_F(Snaprec, OneWordForBothOutputsHoldsTheStatus) {
    write_list("N10:0 N7:0\n");
    host->table().add_file(SFT_INTEGER, 10, 1);
    write_file(kLog, log_image({"N10:0", "N7:0"}, records(90, 2))); // 1226 bytes: FileSiz 1
    ASSERT_EQ(install(), 0u);
    auto rung = snaprec_rung("N7:100", "N7:100");
    rung.scan(true);
    EXPECT_EQ(errcode(), 0);
    // The file of a logged value is removed, not N7, which holds the output cell.
    host->table().remove_file(10);
    rung.scan(true);
    EXPECT_EQ(errcode(), 1011);
    // Both scans appended, the one with 1011 too: 90 + 2 = 92.
    EXPECT_EQ(close_and_read().record_count(), 92u);
}

TEST_F(Snaprec, NotInitialisedGives1010AndLogcloseGives0) {
    // No list file: the install fails.
    ASSERT_EQ(install(), 1001u);
    // The count is taken after the failed install, so that the check below covers the scans alone.
    const auto calls = host->total_calls();
    set("N7:100", 5);
    set("N7:101", 77);
    set("N7:102", 9);
    snap();
    EXPECT_EQ(errcode(), 1010);
    EXPECT_EQ(filesiz(), 77);
    auto rung = snaprec_rung();
    rung.scan(false);
    EXPECT_EQ(errcode(), 0);
    logclose();
    EXPECT_EQ(word("N7:102"), 0);
    EXPECT_EQ(host->total_calls(), calls); // no reopen tried
    EXPECT_FALSE(fs::exists(kLog));

    // And after a deinstall.
    write_list(kThreeList);
    ASSERT_EQ(install(), 0u);
    snap();
    ASSERT_EQ(deinstall(), 0u);
    snap();
    // A deinstall brings back the same answer as no install at all. The module must not reopen the
    // log by itself.
    EXPECT_EQ(errcode(), 1010);
    expect_nothing_held();
    EXPECT_EQ(fs::file_size(kLog), kThreeStart + kThreeRecord);
}

TEST_F(Snaprec, ValueTheHostCannotSupplyIsLoggedAsZeroWith1011) {
    // The cells are in N7; the logged values in files that go away.
    host->table().add_file(SFT_INTEGER, 10, 4);
    host->table().add_file(SFT_FLOAT, 20, 2);
    write_list("N10:3 F20:1 N7:5\n");
    ASSERT_EQ(install(), 0u);
    set("N10:3", 111);
    set_float("F20:1", 2.5f);
    set("N7:5", 555);
    snap();
    EXPECT_EQ(errcode(), 0);

    // With two elements left, N10:3 lies outside its file, and F20 is gone altogether. The module
    // finds out at the next scan, when it asks for the storage again.
    host->table().resize_file(10, 2);
    host->table().remove_file(20);
    for (int i = 0; i < 2; ++i) {
        set("N7:101", -3);
        snap();
        EXPECT_EQ(errcode(), 1011);
        EXPECT_EQ(filesiz(), 0); // updated: the record was written
    }
    // A write that falls short reports 1006 in its place.
    host->fail_call(SLOT_HlpFwrite, 1);
    snap();
    EXPECT_EQ(errcode(), 1006);
    // One value refused by the host's data-word service itself.
    host->fail_call(SLOT_HlpDtWordPtr, 1);
    snap();
    EXPECT_EQ(errcode(), 1011);

    // The files come back with the same addresses, and logging goes on with their new values
    // without an install.
    host->table().resize_file(10, 4);
    host->table().add_file(SFT_FLOAT, 20, 2);
    set("N10:3", 333);
    set_float("F20:1", 3.5f);
    set("N7:6", 1);
    snap();
    EXPECT_EQ(errcode(), 0);

    const LogReader log = close_and_read();
    // One record before the change, two from the loop, one after the refused service call and one
    // at the end make five. The failed write left none.
    ASSERT_EQ(log.record_count(), 5u);
    ASSERT_EQ(log.size(), 120u + 39 + 5 * 16);
    const std::vector<std::vector<uint32_t>> expected = {{111, float_bits(2.5f), 555},
                                                         {0, 0, 555},
                                                         {0, 0, 555},
                                                         {0, 0, 555},
                                                         {333, float_bits(3.5f), 555}};
    for (size_t r = 0; r < expected.size(); ++r) {
        for (size_t k = 0; k < 3; ++k) {
            // Column k is word k + 1, as word 0 is the time. The third column stays 555
            // throughout: a value that cannot be had does not affect its neighbours.
            EXPECT_EQ(log.word(r, k + 1), expected[r][k]) << "record " << r << " column " << k;
        }
    }
}

// The rungs have output cells of their own but share the module's one log, so the records stand in
// the order of the scans.
TEST_F(Snaprec, TwoRungsTrueInOneScanAppendTwoRecords) {
    write_list(kThreeList);
    ASSERT_EQ(install(), 0u);
    auto first = snaprec_rung("N7:100", "N7:101");
    auto second = snaprec_rung("N7:110", "N7:111");
    set_three(1);
    first.scan(true);
    set_three(2);
    second.scan(true);
    EXPECT_EQ(word("N7:100"), 0);
    EXPECT_EQ(word("N7:110"), 0);
    expect_three_records(close_and_read(), {1, 2});
}

TEST_F(Snaprec, LogcloseAfterEveryRecordLosesNone) {
    write_list(kThreeList);
    ASSERT_EQ(install(), 0u);
    host->clear_console();
    auto rung = snaprec_rung();
    auto close = logclose_rung();
    for (int32_t k = 1; k <= 5; ++k) {
        set_three(k);
        rung.scan(true);
        EXPECT_EQ(errcode(), 0);
        EXPECT_EQ(host->streams_open(), 1u);
        close.scan(true);
        EXPECT_EQ(word("N7:102"), 0);
        EXPECT_EQ(host->streams_open(), 0u);
        // The size is read after each close, when nothing is left in a stream buffer: 175 bytes
        // after the first record, 239 after the fifth.
        EXPECT_EQ(fs::file_size(kLog), kThreeStart + static_cast<uint32_t>(k) * kThreeRecord);
    }
    EXPECT_EQ(host->console(), "");
    expect_three_records(deinstall_and_read(), {1, 2, 3, 4, 5});
}

// ---- Failures ----------------------------------------------------------------

struct Fault {
    // The host service whose call is made to fail.
    TLM_SLOT slot;
    // Which call fails, with 1 for the next one after the fault is set. The numbers in the tables
    // follow the order of the module's calls, so a change in that order changes them.
    uint32_t nth;
    // How much of a read or write still goes through before it falls short; 0 means none. Opens
    // and seeks use 0.
    uint32_t bytes;
};

TEST_F(LogFaults, InstallFailsWithTheLogFilesCode) {
    const std::string matching = log_image(kThree, records(5, 3));
    const std::string other = log_image({"N7:1", "N7:0", "F8:0"}, records(5, 3));
    // What a new log holds after a short write of its header or second text.
    const std::string short_header = log_image(kThree).substr(0, 119);
    // The header, the first text and 12 of the 13 bytes of the second: 145 bytes.
    const std::string short_text = log_image(kThree).substr(0, 120 + 13 + 12);
    // No value means that no file exists, which is not the same as an empty string, an existing
    // file of 0 bytes.
    const std::optional<std::string> none;
    // Header and texts are read and written one call each, so the third HlpFread or HlpFwrite is
    // the second text. A mismatching log is opened once to be examined and again to be replaced,
    // which makes its replacement the third HlpFopen. The size line comes before the seek, so it
    // still appears when the seek fails.
    const struct {
        const char* what;
        std::optional<std::string> existing;
        Fault fault;
        ERRCODE code;
        std::string lines;                     // between the Initializing and the Deinstalling line
        std::optional<std::string> file_after; // none: no file
    } cases[] = {
        // The list file is HlpFopen's first call.
        {"create refused", none, {SLOT_HlpFopen, 2, 0}, 1003, kCreating, none},
        {"replacement refused", other, {SLOT_HlpFopen, 3, 0}, 1003, kCreating, other},
        {"update refused", matching, {SLOT_HlpFopen, 2, 0}, 1004, "", matching},
        {"header unread", matching, {SLOT_HlpFread, 1, 0}, 1005, "", matching},
        {"header short", matching, {SLOT_HlpFread, 1, 119}, 1005, "", matching},
        {"address text short", matching, {SLOT_HlpFread, 3, 12}, 1005, "", matching},
        {"header not written", none, {SLOT_HlpFwrite, 1, 0}, 1006, kCreating, ""},
        {"header written in part", other, {SLOT_HlpFwrite, 1, 1}, 1006, kCreating, "V"},
        {"header short by one", none, {SLOT_HlpFwrite, 1, 119}, 1006, kCreating, short_header},
        {"text written in part", none, {SLOT_HlpFwrite, 3, 12}, 1006, kCreating, short_text},
        {"seek refused", matching, {SLOT_HlpFseek, 1, 0}, 1007, size_line(239), matching},
    };
    write_list(kThreeList);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove(kLog, ignored);
        if (c.existing) {
            write_file(kLog, *c.existing);
        }
        host->clear_console();
        // Faults of the last pass are dropped first, so that faults_fired() below speaks for this
        // one.
        host->clear_faults();
        host->fail_call(c.fault.slot, c.fault.nth, c.fault.bytes);
        EXPECT_EQ(install(), c.code);
        // If the counted call were not reached, the row would test nothing. This makes such a row
        // fail.
        EXPECT_EQ(host->faults_fired(), 1u);
        EXPECT_EQ(host->console(),
                  std::string(kInitializing) + c.lines + kDeinstalling + failed(int(c.code)));
        expect_nothing_held();
        if (c.file_after) {
            std::string file = read_file(kLog);
            if (c.file_after->size() >= 20 && file.size() >= 20) {
                // The creation time of a newly written header is not known beforehand, so the
                // expected bytes 16 to 19 are put in its place. Shorter files do not have the
                // field whole.
                file.replace(16, 4, c.file_after->substr(16, 4)); // a new file's ctime
            }
            EXPECT_EQ(file, *c.file_after);
        } else {
            EXPECT_FALSE(fs::exists(kLog));
        }
        set("N7:100", 0);
        snap();
        // A log failure undoes the whole install, so the next true scan finds the module
        // uninitialised.
        EXPECT_EQ(errcode(), 1010);
    }
}

TEST_F(LogFaults, FailedReopenReportsItsCodeAndTheNextScanRetries) {
    // At a reopen the list file is not read again, so the log's own open is the first HlpFopen.
    // The fourth HlpFwrite is the third address text; 5 bytes of it leave a file of 120 + 26 + 5 =
    // 151.
    const struct {
        const char* what;
        bool removed; // the log removed while closed: the reopen creates one
        Fault fault;
        ERRCODE code;
    } cases[] = {
        {"create refused", true, {SLOT_HlpFopen, 1, 0}, 1003},
        {"update refused", false, {SLOT_HlpFopen, 1, 0}, 1004},
        {"header unread", false, {SLOT_HlpFread, 1, 0}, 1005},
        {"header short", false, {SLOT_HlpFread, 1, 100}, 1005},
        {"address text short", false, {SLOT_HlpFread, 2, 12}, 1005},
        // What was written stays; the retry replaces an empty file and one
        // that ends inside its address block.
        {"header not written", true, {SLOT_HlpFwrite, 1, 0}, 1006},
        {"address text written in part", true, {SLOT_HlpFwrite, 4, 5}, 1006},
        {"seek refused", false, {SLOT_HlpFseek, 1, 0}, 1007},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove(kLog, ignored);
        write_list(kThreeList);
        ASSERT_EQ(install(), 0u);
        set_three(1);
        snap();
        logclose();
        if (c.removed) {
            fs::remove(kLog);
        }
        host->clear_console();
        host->clear_faults();
        // Set after the close, so the calls are counted from the reopen on.
        host->fail_call(c.fault.slot, c.fault.nth, c.fault.bytes);
        set("N7:101", 4444);
        set_three(2);
        snap();
        EXPECT_EQ(host->faults_fired(), 1u);
        EXPECT_EQ(errcode(), static_cast<int16_t>(c.code));
        // Nothing was recorded, so FileSiz keeps the value from before.
        EXPECT_EQ(filesiz(), 4444);
        // A stream that was opened before the failure has been closed again, so the next scan
        // starts from a closed log.
        EXPECT_EQ(host->streams_open(), 0u);

        set_three(3);
        // The fault is used up, so this scan opens the log afresh and succeeds without an install.
        snap();
        EXPECT_EQ(errcode(), 0);
        EXPECT_EQ(host->streams_open(), 1u);
        EXPECT_EQ(host->console(), "");
        // Record 2 is lost with its failed scan. Record 1 survives where the log was kept; where
        // it was removed, the new log starts with record 3.
        expect_three_records(deinstall_and_read(),
                             c.removed ? std::vector<int32_t>{3} : std::vector<int32_t>{1, 3});
    }
}

TEST_F(LogFaults, ShortRecordWriteKeepsTheGrid) {
    // The closed cases send the repair through the reopen, which finds the partial record by the
    // file's size; the others repair it on the open stream.
    const struct {
        uint32_t bytes;    // of the 16 that reach the file
        bool closed_after; // LOGCLOSE (and a reopen) right after the short write
    } cases[] = {{0, false}, {1, false}, {4, false}, {15, false}, {7, true}, {15, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + (c.closed_after ? " bytes, closed" : " bytes"));
        std::error_code ignored;
        fs::remove(kLog, ignored);
        write_list(kThreeList);
        ASSERT_EQ(install(), 0u);
        set_three(1);
        snap();
        set("N7:101", 321);
        host->clear_faults();
        // The log is already open, so the next HlpFwrite is the record itself.
        host->fail_call(SLOT_HlpFwrite, 1, c.bytes);
        set_three(2);
        snap();
        EXPECT_EQ(errcode(), 1006);
        EXPECT_EQ(filesiz(), 321);
        if (c.closed_after) {
            // Closing does not cut the partial record off: with 7 bytes the file has 159 + 16 + 7
            // = 182.
            EXPECT_EQ(close_and_read().size(), kThreeStart + kThreeRecord + c.bytes);
        }
        set_three(3);
        snap();
        EXPECT_EQ(errcode(), 0);
        EXPECT_EQ(filesiz(), 0);
        set_three(4);
        snap();
        // Record 3 lies exactly where the failed record 2 began, so the log shows no trace of it.
        expect_three_records(deinstall_and_read(), {1, 3, 4});
    }
}

TEST_F(LogFaults, AfterAShortWriteAFailedSeekIs1006AndTheNextRecordStillLands) {
    write_list(kThreeList);
    ASSERT_EQ(install(), 0u);
    host->fail_call(SLOT_HlpFwrite, 1, 9);
    snap();
    EXPECT_EQ(errcode(), 1006);
    // After a short write the module first seeks back to the start of the partial record. When
    // that seek fails, the record is not written and the code is again 1006.
    host->fail_call(SLOT_HlpFseek, 1);
    set_three(1);
    snap();
    EXPECT_EQ(errcode(), 1006);
    // The need to seek back outlasts the failed attempt, so this scan tries again and lands on the
    // grid.
    set_three(2);
    snap();
    EXPECT_EQ(errcode(), 0);
    // Neither of the two failed scans left anything: the log holds one record, at the first
    // position.
    expect_three_records(close_and_read(), {2});
}

TEST_F(LogFaults, LogGrownPast2GiBWhileClosedIsRefusedOnReopen) {
    write_list(" \n");
    ASSERT_EQ(install(), 0u);
    logclose();
    // The file grows while the module has it closed, so only a fresh look at the size during the
    // reopen can find it.
    fs::resize_file(kLog, uint64_t{1} << 31);
    snap();
    EXPECT_EQ(errcode(), 1004);
    EXPECT_EQ(host->streams_open(), 0u);
    EXPECT_EQ(fs::file_size(kLog), uint64_t{1} << 31);
}

// ---- Free space ----------------------------------------------------------------

TEST_F(FreeSpace, RecordsNeedMoreThan20480BytesFree) {
    // The free space is the product of the three figures and has to be greater than 20480: 20481
    // passes, 20480 does not. The large rows would fail if the product were taken as signed or in
    // 32 bits, and the last one does not fit in 64 bits either.
    const struct {
        uint32_t clusters, sectors, bytes;
        ERRCODE code;
    } cases[] = {
        {20481, 1, 1, 0},
        {20480, 1, 1, 1030},
        {5, 8, 512, 1030}, // 20480
        {1, 5, 4097, 0},   // 20485
        {0, 8, 512, 1030},
        {1u << 19, 8, 512, 0},       // 2 GiB: past the largest signed figure
        {1u << 20, 8, 512, 0},       // 4 GiB: 0 in 32 bits
        {(1u << 20) + 1, 8, 512, 0}, // 4 GiB + 4 KiB: 4096 in 32 bits
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0},
    };
    write_list(kThreeList);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.clusters) + " x " + std::to_string(c.sectors) + " x " +
                     std::to_string(c.bytes));
        std::error_code ignored;
        fs::remove(kLog, ignored);
        // The figure is measured when the log is opened, so it has to be in place before the
        // install.
        set_free_space(c.clusters, c.sectors, c.bytes);
        ASSERT_EQ(install(), 0u);
        set("N7:101", 55);
        snap();
        EXPECT_EQ(errcode(), static_cast<int16_t>(c.code));
        EXPECT_EQ(filesiz(), c.code == 0 ? 0 : 55);
        // A lack of space refuses the record but keeps the log open.
        EXPECT_EQ(host->streams_open(), 1u);
        ASSERT_EQ(deinstall(), 0u);
        EXPECT_EQ(fs::file_size(kLog), kThreeStart + (c.code == 0 ? kThreeRecord : 0));
    }
}

TEST_F(FreeSpace, FigureCountedDownByRecordsStopsAtTheLimitUntilMeasuredAgain) {
    write_list(kThreeList);
    // Each record takes 16 from the figure: 20528, 20512, 20496, then 20480, which is no longer
    // more than the limit. So three records pass and the fourth is refused.
    set_free_bytes(20480 + 3 * kThreeRecord);
    ASSERT_EQ(install(), 0u);
    for (int k = 1; k <= 3; ++k) {
        snap();
        EXPECT_EQ(errcode(), 0) << "record " << k;
    }
    snap();
    EXPECT_EQ(errcode(), 1030);
    // Space freed meanwhile is not seen until the figure is measured again.
    set_free_bytes(1u << 30);
    snap(2);
    EXPECT_EQ(errcode(), 1030);
    // The close is what ends the refusals: the next scan reopens the log and so measures the space
    // again.
    EXPECT_EQ(close_and_read().size(), kThreeStart + 3 * kThreeRecord);
    snap();
    EXPECT_EQ(errcode(), 0);
    EXPECT_EQ(close_and_read().size(), kThreeStart + 4 * kThreeRecord);
}

TEST_F(FreeSpace, OneByteOverTheLimitAllowsOneRecord) {
    write_list(kThreeList);
    set_free_bytes(20481);
    ASSERT_EQ(install(), 0u);
    // The test comes before the record is counted, so 20481 is enough for one. The figure is then
    // 20465, and the next record is refused.
    snap();
    EXPECT_EQ(errcode(), 0);
    snap();
    EXPECT_EQ(errcode(), 1030);
    // A new install measures again.
    ASSERT_EQ(deinstall(), 0u);
    set_free_bytes(1u << 30);
    ASSERT_EQ(install(), 0u);
    snap();
    EXPECT_EQ(errcode(), 0);
    ASSERT_EQ(deinstall(), 0u);
    // One record from each install.
    EXPECT_EQ(fs::file_size(kLog), kThreeStart + 2 * kThreeRecord);
}

TEST_F(FreeSpace, ReopenMeasuresBeforeTheTest) {
    write_list(kThreeList);
    set_free_bytes(1u << 30);
    ASSERT_EQ(install(), 0u);
    snap();
    logclose();
    // Exactly the limit, so the reopen that follows measures a figure that is just too small.
    set_free_bytes(20480);
    snap();
    EXPECT_EQ(errcode(), 1030);
    EXPECT_EQ(host->streams_open(), 1u); // reopened all the same
    set_free_bytes(1u << 30);
    snap();
    EXPECT_EQ(errcode(), 1030); // measured at the reopen only
    EXPECT_EQ(close_and_read().size(), kThreeStart + kThreeRecord);
    // The log was closed above, so this scan measures again and finds the 1 GiB set earlier.
    snap();
    EXPECT_EQ(errcode(), 0);
    EXPECT_EQ(close_and_read().size(), kThreeStart + 2 * kThreeRecord);
}

// ---- The clock -----------------------------------------------------------------

// The time words are an unsigned 32-bit count of seconds: they run on past
// 2038-01-19 03:14:07 UTC, where a signed 32-bit clock fails, up to 2106.
TEST_F(Clock, TimeWordsPast2038AreTheUnsignedCount) {
    // Read as signed, 2147483648 would be negative, and 4294967295 would be -1. Comparing with the
    // unsigned value catches either reading.
    const struct {
        int64_t seconds;
        const char* when;
    } cases[] = {
        {2147483647, "2038-01-19T03:14:07Z, the last second of a signed clock"},
        {2147483648, "2038-01-19T03:14:08Z"},
        {2208988800, "2040-01-01T00:00:00Z"},
        {4294967295, "2106-02-07T06:28:15Z, the last second of the count"},
    };
    write_list(kThreeList);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        std::error_code ignored;
        // Without the removal the next pass would append to the matching log and keep its old
        // creation time.
        fs::remove(kLog, ignored);
        set_clock(c.seconds);
        ASSERT_EQ(install(), 0u);
        // The clock stands still at the set second, so the creation time and both records carry
        // the same value.
        snap(2);
        ASSERT_EQ(deinstall(), 0u);
        const LogReader log = read_log(kLog);
        ASSERT_EQ(log.record_count(), 2u);
        EXPECT_EQ(log.ctime(), static_cast<uint32_t>(c.seconds)); // ctime
        EXPECT_EQ(log.word(0, 0), static_cast<uint32_t>(c.seconds));
        EXPECT_EQ(log.word(1, 0), static_cast<uint32_t>(c.seconds));
    }
}

} // namespace
} // namespace snaprec_test
