// The binary COPY writer byte by byte, and how a PostgreSQL target is told
// from a file and shown without its secret.
#include "store/pg_copy.h"
#include "store/pg_store.h"
#include "store/pg_target.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace snaplog::cli {
namespace {

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (const int c : b) {
        s += static_cast<char>(c);
    }
    return s;
}

TEST(PgCopyWriter, HeaderRowAndTrailerAreBigEndianAsTheServerReadsThem) {
    PgCopyWriter w;
    w.header();
    EXPECT_EQ(w.data(), std::string("PGCOPY\n\xff\r\n\0", 11) + std::string(8, '\0'));
    w.clear();
    w.row(3);
    w.trailer();
    EXPECT_EQ(w.data(), bytes({0, 3, 0xff, 0xff}));
}

TEST(PgCopyWriter, FieldsAreALengthThenTheValueBigEndian) {
    struct Case {
        const char* what;
        void (*write)(PgCopyWriter&);
        std::string expected;
    };
    const Case cases[] = {
        {"int8 1", [](PgCopyWriter& w) { w.int8(1); }, bytes({0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1})},
        {"int8 -2", [](PgCopyWriter& w) { w.int8(-2); },
         bytes({0, 0, 0, 8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe})},
        {"int8 of a word 0xfedcba98", [](PgCopyWriter& w) { w.int8(0xfedcba98); },
         bytes({0, 0, 0, 8, 0, 0, 0, 0, 0xfe, 0xdc, 0xba, 0x98})},
        {"float8 1.0", [](PgCopyWriter& w) { w.float8(1.0); },
         bytes({0, 0, 0, 8, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0})},
        {"float8 -2.5", [](PgCopyWriter& w) { w.float8(-2.5); },
         bytes({0, 0, 0, 8, 0xc0, 0x04, 0, 0, 0, 0, 0, 0})},
        {"float8 infinity", [](PgCopyWriter& w) { w.float8(std::numeric_limits<double>::infinity()); },
         bytes({0, 0, 0, 8, 0x7f, 0xf0, 0, 0, 0, 0, 0, 0})},
        {"NULL", [](PgCopyWriter& w) { w.null(); }, bytes({0xff, 0xff, 0xff, 0xff})},
        {"timestamp 2000-01-01", [](PgCopyWriter& w) { w.timestamp(946684800); },
         bytes({0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0})},
        // 1 s after PostgreSQL's epoch: 1,000,000 us = 0x0f4240.
        {"timestamp 2000-01-01T00:00:01", [](PgCopyWriter& w) { w.timestamp(946684801); },
         bytes({0, 0, 0, 8, 0, 0, 0, 0, 0, 0x0f, 0x42, 0x40})},
        // 1970 is before it: -946684800 s = -946684800000000 us.
        {"timestamp 1970-01-01", [](PgCopyWriter& w) { w.timestamp(0); },
         bytes({0, 0, 0, 8, 0xff, 0xfc, 0xa2, 0xfe, 0xc4, 0xc8, 0x20, 0x00})},
    };
    for (const Case& c : cases) {
        PgCopyWriter w;
        c.write(w);
        EXPECT_EQ(w.data(), c.expected) << c.what;
    }
}

TEST(PgCopyWriter, AStreamLargerThanItsBufferKeepsEveryByteAndClearKeepsNone) {
    // Rows past several growths of the buffer, then a clear and a row again.
    PgCopyWriter w;
    std::string expected;
    for (int k = 0; k < 1000; ++k) {
        w.row(2);
        w.int8(k);
        w.null();
        expected += bytes({0, 2, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, k >> 8, k & 0xff, 0xff, 0xff, 0xff, 0xff});
    }
    EXPECT_EQ(w.size(), expected.size());
    EXPECT_EQ(w.data(), expected);
    w.clear();
    EXPECT_EQ(w.data(), "");
    w.trailer();
    EXPECT_EQ(w.data(), bytes({0xff, 0xff}));
}

TEST(PgTarget, UrlsAndConnectionStringsArePostgresqlFilesAreNot) {
    const std::pair<const char*, bool> cases[] = {
        {"postgresql://collector@historian/plant", true},
        {"postgres://historian/plant", true},
        {"PostgreSQL://historian/plant", true},
        {"host=historian dbname=plant", true},
        {"  dbname = plant", true},
        {"plant.db", false},
        {"C:\\data\\plant.db", false},
        {"/var/lib/plant=1.db", false},
        {"", false},
    };
    for (const auto& [target, pg] : cases) {
        EXPECT_EQ(is_postgresql_target(target), pg) << target;
    }
}

TEST(PgTarget, PasswordsAreMaskedInEveryForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"postgresql://collector:s3cret@historian:5432/plant",
         "postgresql://collector:***@historian:5432/plant"},
        {"postgresql://collector@historian/plant", "postgresql://collector@historian/plant"},
        {"postgresql://historian/plant?user=c&password=s3cret&sslmode=require",
         "postgresql://historian/plant?user=c&password=***&sslmode=require"},
        {"host=historian password=s3cret dbname=plant", "host=historian password=*** dbname=plant"},
        {"host=historian password = 'se cr\\'et' dbname=plant",
         "host=historian password = *** dbname=plant"},
        {"host=historian dbname=plant", "host=historian dbname=plant"},
    };
    for (const auto& [target, masked] : cases) {
        EXPECT_EQ(masked_target(target), masked) << target;
    }
}

#if !defined(_WIN32)
TEST(PgTarget, APasswordOnTheCommandLineIsRefusedWithoutShowingIt) {
    for (const char* target : {"postgresql://collector:s3cret@historian/plant",
                               "host=historian password=s3cret dbname=plant"}) {
        try {
            (void)connection_parameters(target);
            ADD_FAILURE() << target << " was taken";
        } catch (const StoreError& e) {
            const std::string what = e.what();
            EXPECT_FALSE(e.retryable());
            EXPECT_EQ(what.find("s3cret"), std::string::npos) << what;
            EXPECT_NE(what.find("PGPASSWORD"), std::string::npos) << what;
        }
    }
}

TEST(PgTarget, TimeoutsAndKeepalivesAreSetUnlessTheTargetSetsThem) {
    const auto params = connection_parameters("host=historian dbname=plant connect_timeout=3");
    const auto value = [&](const std::string& key) {
        std::string v;
        int n = 0;
        for (const auto& [k, val] : params) {
            if (k == key) {
                v = val;
                ++n;
            }
        }
        EXPECT_EQ(n, 1) << key;
        return v;
    };
    EXPECT_EQ(value("connect_timeout"), "3");
    EXPECT_EQ(value("keepalives"), "1");
    EXPECT_EQ(value("tcp_user_timeout"), "30000");
    EXPECT_EQ(value("host"), "historian");
    EXPECT_THROW((void)connection_parameters("host=historian 'unclosed"), StoreError);
}
#else
TEST(PgTarget, TheWindowsBuildRefusesPostgresqlAndNamesTheWayThatWorks) {
    try {
        (void)open_postgresql_store("postgresql://collector:s3cret@historian/plant");
        ADD_FAILURE() << "taken";
    } catch (const StoreError& e) {
        const std::string what = e.what();
        EXPECT_FALSE(e.retryable());
        EXPECT_NE(what.find("snaplog serve"), std::string::npos) << what;
        EXPECT_EQ(what.find("s3cret"), std::string::npos) << what;
    }
}
#endif

} // namespace
} // namespace snaplog::cli
