// The shipped example run through the real module, and its log read with the
// shipped tag file as the exports read it: every column named, bits and
// signed words as the tags say.
#include "sim_support.h"

#include "snaplog/column_view.h"
#include "snaplog/reader.h"
#include "snaplog/tags.h"

#include <gtest/gtest.h>

namespace sim_test {
namespace {

using DemoTags = SimTest;

TEST_F(DemoTags, TheExampleTagFileNamesEveryColumnOfTheDemosLog) {
    run(read_file(SNAPREC_EXAMPLES_DIR "/SNAPREC.LST"), read_file(SNAPREC_EXAMPLES_DIR "/demo.prg"),
        120);
    const snaplog::Log log = snaplog::Log::open(dir / "SNAPREC.BIN");
    ASSERT_TRUE(log.readable());
    ASSERT_EQ(log.record_count(), 120u);
    const snaplog::TagFile tags = snaplog::read_tag_file(SNAPREC_EXAMPLES_DIR "/SNAPREC.tags.csv");
    const snaplog::ColumnViews views = snaplog::column_views(log, &tags, {});
    EXPECT_TRUE(views.warnings.empty()) << views.warnings.front().what;
    ASSERT_EQ(views.columns.size(), 12u);
    for (const snaplog::ColumnView& v : views.columns) {
        EXPECT_TRUE(v.tagged) << v.address;
    }

    const auto column = [&](const std::string& name) -> const snaplog::ColumnView& {
        for (const snaplog::ColumnView& v : views.columns) {
            if (v.name == name) {
                return v;
            }
        }
        ADD_FAILURE() << "no column " << name;
        return views.columns.front();
    };
    const snaplog::ColumnView& door = column("Door closed"); // B3:0/3
    EXPECT_EQ(door.kind, snaplog::ValueKind::bit);
    EXPECT_EQ(door.bit, 3);
    const snaplog::ColumnView& status = column("Status word");   // N10:1, set to -1
    const snaplog::ColumnView& valve = column("Valve position"); // F8:3 from -1 to 1, x 50 + 50
    EXPECT_EQ(valve.heading(), "Valve position [%]");

    std::size_t door_on = 0;
    snaplog::RecordCursor cursor = log.records();
    while (const auto r = cursor.next()) {
        const double d = door.value(r->raw(door.index));
        EXPECT_TRUE(d == 0 || d == 1);
        EXPECT_EQ(d, static_cast<double>((r->raw(door.index) >> 3) & 1u));
        door_on += d == 1 ? 1 : 0;
        EXPECT_EQ(status.value(r->raw(status.index)), -1.0);
        const double percent = valve.value(r->raw(valve.index));
        EXPECT_GE(percent, 0.0);
        EXPECT_LE(percent, 100.0);
    }
    // On in the second half of every 40 scans.
    EXPECT_EQ(door_on, 60u);
}

} // namespace
} // namespace sim_test
