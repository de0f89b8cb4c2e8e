// The collector's spill file: entries read back as written, a torn tail (a
// kill during a write) cut off before the next entry goes on, the bound kept
// for records only, and the seed spills of the fuzz target read whole.
#include "collect/spill.h"
#include "files.h"
#include "store_logs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace snaplog::cli {
namespace {

using namespace test_logs;

std::vector<unsigned char> file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

SpillLog spill_log(std::uint32_t number) {
    const TestLog log = oven_log();
    SpillLog l;
    l.number = number;
    l.stored_id = 7;
    l.generation = 1;
    l.successor = true;
    l.identity = log.identity;
    l.columns = log.columns;
    l.where = "/plc/oven.log";
    return l;
}

TEST(SpillTest, EntriesComeBackAsWrittenAndATornTailIsCutOff) {
    ::support::TempDir dir;
    const TestLog log = oven_log();
    const std::vector<unsigned char> bytes = log.bytes(1, 4);
    {
        Spill spill(dir / "spill", 1 << 20);
        EXPECT_FALSE(spill.has_entries());
        ASSERT_TRUE(spill.add_log(spill_log(spill.next_number())));
        ASSERT_TRUE(spill.add_records(0, 1, bytes, 3));
        ASSERT_TRUE(spill.add_gap({0, 4, std::nullopt, 100}));
        ASSERT_TRUE(spill.add_gap({0, 9, 12, 101}));
    }
    Spill spill(dir / "spill", 1 << 20);
    EXPECT_TRUE(spill.has_entries());
    std::vector<unsigned char> image;
    SpillContents c = spill.load(image);
    ASSERT_EQ(c.items.size(), 4u);
    ASSERT_EQ(c.logs.size(), 1u);
    EXPECT_EQ(c.logs[0].stored_id, 7);
    EXPECT_EQ(c.logs[0].generation, 1u);
    EXPECT_TRUE(c.logs[0].successor);
    EXPECT_EQ(c.logs[0].identity.key(), log.identity.key());
    EXPECT_EQ(c.logs[0].where, "/plc/oven.log");
    ASSERT_EQ(c.logs[0].columns.size(), 4u);
    EXPECT_EQ(c.logs[0].columns[0].name, "oven_temp");
    EXPECT_EQ(c.logs[0].columns[0].scale, 0.1);
    EXPECT_EQ(c.logs[0].columns[0].decimals, 1);
    EXPECT_EQ(c.logs[0].columns[2].bit, 3);
    EXPECT_EQ(c.logs[0].columns[2].kind, ValueKind::bit);
    ASSERT_EQ(c.records.size(), 1u);
    EXPECT_EQ(c.records[0].first, 1u);
    EXPECT_EQ(c.records[0].count, 3u);
    EXPECT_EQ(std::vector<unsigned char>(image.begin() + static_cast<long>(c.records[0].offset),
                                         image.begin() + static_cast<long>(c.records[0].offset +
                                                                           bytes.size())),
              bytes);
    ASSERT_EQ(c.gaps.size(), 2u);
    EXPECT_FALSE(c.gaps[0].to);
    EXPECT_EQ(c.gaps[1].to, 12u);
    EXPECT_EQ(c.sound, image.size());
    EXPECT_EQ(spill.next_number(), 1u);

    // A kill in the middle of a write: the next entry goes after the last
    // whole one, and every byte of a torn one is gone.
    const std::size_t whole = image.size();
    {
        std::ofstream torn(spill.file(), std::ios::binary | std::ios::app);
        const std::vector<unsigned char> part = spill_records_entry(0, 4, log.bytes(4, 5), 1);
        torn.write(reinterpret_cast<const char*>(part.data()), 9);
    }
    c = spill.load(image);
    EXPECT_EQ(c.sound, whole);
    EXPECT_EQ(c.items.size(), 4u);
    ASSERT_TRUE(spill.add_records(0, 4, log.bytes(4, 5), 1));
    c = spill.load(image);
    EXPECT_EQ(c.items.size(), 5u);
    EXPECT_EQ(c.sound, image.size());
    EXPECT_EQ(c.records.back().first, 4u);
    // One byte changed inside an entry ends what is read at it.
    image[whole - 3] ^= 1;
    EXPECT_EQ(read_spill(image).items.size(), 3u);
    spill.clear();
    EXPECT_FALSE(std::filesystem::exists(spill.file()));
}

TEST(SpillTest, TheBoundStopsRecordsButNotWhatTellsOfALoss) {
    ::support::TempDir dir;
    const TestLog log = oven_log();
    // Room for the log and two records, not for three more.
    const std::size_t max = spill_magic.size() + spill_log_entry(spill_log(0)).size() +
                            spill_records_entry(0, 0, log.bytes(0, 2), 2).size() + 10;
    Spill spill(dir / "spill", max);
    ASSERT_TRUE(spill.add_log(spill_log(0)));
    ASSERT_TRUE(spill.add_records(0, 0, log.bytes(0, 2), 2));
    EXPECT_FALSE(spill.add_records(0, 2, log.bytes(2, 5), 3));
    EXPECT_TRUE(spill.add_gap({0, 2, std::nullopt, 100}));
    std::vector<unsigned char> image;
    const SpillContents c = spill.load(image);
    EXPECT_EQ(c.records.size(), 1u);
    EXPECT_EQ(c.gaps.size(), 1u);
    EXPECT_GT(image.size(), max); // the gap went past it
}

TEST(SpillTest, NotASpillIsRefusedAndTheFuzzSeedsReadWhole) {
    ::support::TempDir dir;
    std::filesystem::create_directories(dir / "spill");
    std::ofstream(dir / "spill" / "spill.bin") << "something else";
    Spill spill(dir / "spill", 1 << 20);
    std::vector<unsigned char> image;
    EXPECT_THROW(spill.load(image), std::runtime_error);
    const std::filesystem::path seeds = SNAPREC_SOURCE_DIR "/fuzz/corpus/fuzz_spill";
    const SpillContents whole = read_spill(file_bytes(seeds / "two_columns.spill"));
    EXPECT_EQ(whole.items.size(), 3u);
    EXPECT_EQ(whole.records.at(0).count, 3u);
    const auto torn = file_bytes(seeds / "torn_tail.spill");
    EXPECT_EQ(read_spill(torn).items.size(), 2u);
    EXPECT_LT(read_spill(torn).sound, torn.size());
}

} // namespace
} // namespace snaplog::cli
