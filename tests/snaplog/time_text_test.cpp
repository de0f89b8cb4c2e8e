// Times given on the command line, and record times written in each style.
#include "shared/time_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace snaplog::cli {
namespace {

// Central European time, without the zone database. On Windows the zone is
// the one set in Windows, which the program cannot change for itself: the
// Windows build runs this program with TZ=Europe/Berlin, from which Wine sets
// it (tests/snaplog/CMakeLists.txt).
class LocalZone : public ::testing::Test {
#if !defined(_WIN32)
protected:
    void SetUp() override {
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
    }
    void TearDown() override {
        ::unsetenv("TZ");
        ::tzset();
    }
#endif
};

TEST(ParseTime, AcceptsEpochSecondsAndIso8601) {
    struct Case {
        const char* text;
        std::int64_t seconds;
    };
    const Case cases[] = {
        {"0", 0},
        {"1714564800", 1714564800},
        {"2024-05-01", 1714521600},
        {"2024-05-01T12:00", 1714564800},
        {"2024-05-01T12:00:00Z", 1714564800},
        {"2024-05-01 12:00:00z", 1714564800},
        {"2024-05-01T14:00:00+02:00", 1714564800},
        {"2024-05-01T14:00:00+0200", 1714564800},
        {"2024-05-01T07:30:00-04:30", 1714564800},
        {"2024-05-01T14:00+02", 1714564800},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"1969-12-31T23:59:59Z", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_time(c.text, false), std::optional<std::int64_t>(c.seconds)) << c.text;
    }
}

TEST(ParseTime, RefusesWhatIsNoTime) {
    for (const char* text :
         {"", "yesterday", "2024-5-1", "2024-02-30", "2023-02-29", "2024-05-01T",
          "2024-05-01T25:00", "2024-05-01T12:60", "2024-05-01T12:00:00Q", "2024-05-01T12:00:00+2",
          "12:00", "2024-05-01T12:00:00Zjunk", "99999999999999999999999"}) {
        EXPECT_EQ(parse_time(text, false), std::nullopt) << text;
    }
}

TEST_F(LocalZone, TimesWithoutAZoneAreLocalWhenAsked) {
    EXPECT_EQ(parse_time("2024-05-01T14:00:00", true), 1714564800);  // summer: UTC+2
    EXPECT_EQ(parse_time("2024-01-15T13:00:00", true), 1705320000);  // winter: UTC+1
    EXPECT_EQ(parse_time("2024-05-01T14:00:00Z", true), 1714572000); // a zone wins
}

TEST_F(LocalZone, WritesEachStyle) {
    TimeWriter utc(TimeStyle::utc), local(TimeStyle::local), epoch(TimeStyle::epoch);
    EXPECT_EQ(utc.text(1714564800), "2024-05-01T12:00:00Z");
    EXPECT_EQ(utc.text(1714564800), "2024-05-01T12:00:00Z"); // from its memory
    EXPECT_EQ(utc.text(1714564801), "2024-05-01T12:00:01Z");
    EXPECT_EQ(epoch.text(4294967295u), "4294967295");
    EXPECT_EQ(local.text(1714564800), "2024-05-01T14:00:00+02:00");
    EXPECT_EQ(local.text(1705320000), "2024-01-15T13:00:00+01:00");
    // Summer time ends 2024-10-27 at 01:00 UTC: the last second before and the first after.
    EXPECT_EQ(local.text(1729990799), "2024-10-27T02:59:59+02:00");
    EXPECT_EQ(local.text(1729990800), "2024-10-27T02:00:00+01:00");
    EXPECT_EQ(local.text(1729990799), "2024-10-27T02:59:59+02:00");
}

TEST(TimeWriter, WritesUtcOverTheWholeRangeOfTheTimeWord) {
    TimeWriter utc(TimeStyle::utc);
    EXPECT_EQ(utc.text(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(utc.text(951868799), "2000-02-29T23:59:59Z");
    EXPECT_EQ(utc.text(4294967295u), "2106-02-07T06:28:15Z");
}

} // namespace
} // namespace snaplog::cli
