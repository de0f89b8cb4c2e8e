// The PostgreSQL store against a real PostgreSQL 15 server that the suite
// starts itself: batches stored once by position, read back in time order
// across logs and column sets, the views, the retry and fatal classes of
// errors, a session ended or a server killed between and during batches,
// whole partitions dropped, an unknown schema refused, and a collecting role
// with only the documented grants.
#include "exact_rounding.h"
#include "pg_fixture.h"
#include "store/pg_connection.h"
#include "store/pg_schema.h"
#include "store/pg_store.h"
#include "store/pg_target.h"
#include "store_logs.h"
#include "tcp_forwarder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace snaplog::cli {
namespace {

class PgStoreTest : public test::PgDatabaseTest {};

using namespace test_logs;

// A store on `target` with the oven log registered and its first two
// records stored.
struct Started {
    std::unique_ptr<Store> store;
    TestLog log = oven_log();
    StoredLog added;
    std::vector<unsigned char> keep;
};

Started start_oven_log(const std::string& target) {
    Started s;
    s.store = open_postgresql_store(target);
    s.added = s.store->add_log(s.log.identity, 0, s.log.columns, "oven.log");
    EXPECT_EQ(s.store->append(batch_of(s.log, s.added.id, 0, 2, s.keep)), Append::done);
    return s;
}

// Expects `batch` to be refused with a retry error holding `what`.
void expect_retry(Store& store, const Batch& batch, const std::string& what = "") {
    try {
        store.append(batch);
        ADD_FAILURE() << "the batch went in";
    } catch (const StoreError& e) {
        EXPECT_TRUE(e.retryable()) << e.what();
        EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
    }
}

TEST_F(PgStoreTest, BatchesGoInOnceGuardedByThePosition) {
    auto store = open_postgresql_store(target());
    const TestLog log = oven_log();
    EXPECT_FALSE(store->find_log(log.identity, 0));
    const StoredLog added = store->add_log(log.identity, 0, log.columns, "/plc/oven.log");
    EXPECT_EQ(added.next_record, 0u);
    EXPECT_EQ(store->add_log(log.identity, 0, log.columns, "elsewhere").id, added.id);
    EXPECT_EQ(store->find_log(log.identity, 0)->id, added.id);

    std::vector<unsigned char> keep;
    EXPECT_EQ(store->append(batch_of(log, added.id, 0, 3, keep)), Append::done);
    // The same batch again (a retry after a lost COMMIT answer): nothing changes.
    EXPECT_EQ(store->append(batch_of(log, added.id, 0, 3, keep)), Append::moved);
    // A batch past the position: refused as well.
    EXPECT_EQ(store->append(batch_of(log, added.id, 4, 5, keep)), Append::moved);
    EXPECT_EQ(store->reload(added.id).next_record, 3u);
    EXPECT_EQ(store->append(batch_of(log, added.id, 3, 5, keep)), Append::done);

    const StoredLog now = store->reload(added.id);
    EXPECT_EQ(now.next_record, 5u);
    EXPECT_EQ(now.last_time, t0 + 2);
    EXPECT_EQ(now.last_in_second, 0u);
    EXPECT_EQ(sql("SELECT string_agg(record || ':' || in_second, ' ' ORDER BY record) FROM rows_1"),
              "0:0 1:1 2:0 3:1 4:0");
    EXPECT_EQ(sql("SELECT count(*) FROM rows_1 WHERE ts = to_timestamp(time)"), "5");
    EXPECT_EQ(store->stored_record(added.id, 1), log.bytes(1, 2));
    EXPECT_EQ(store->stored_record(added.id, 2), log.bytes(2, 3)); // the NaN as stored
    EXPECT_FALSE(store->stored_record(added.id, 5));

    // Another connection finds the same, from the database alone.
    auto again = open_postgresql_store(target());
    EXPECT_EQ(again->find_log(log.identity, 0)->next_record, 5u);
}

TEST_F(PgStoreTest, ARowAlreadyThereMeansReloadNeverDrop) {
    auto [store, log, added, keep] = start_oven_log(target());
    // A row the position does not count (as a second writer without the guard
    // would leave): the batch that holds it is refused as a whole.
    sql("INSERT INTO rows_1 (log, record, time, in_second, ts, c0, c1, c2, c3) "
        "VALUES (1, 3, " + std::to_string(t0 + 1) + ", 1, to_timestamp(" + std::to_string(t0 + 1) +
        "), 7, 7, 7, 7)");
    EXPECT_EQ(store->append(batch_of(log, added.id, 2, 5, keep)), Append::moved);
    EXPECT_EQ(store->reload(added.id).next_record, 2u);
    EXPECT_EQ(sql("SELECT string_agg(record::text, ' ' ORDER BY record) FROM rows_1"), "0 1 3");
}

// A log of `columns` words and `count` records, ten records a second; each
// word tells its record and column apart.
TestLog wide_log(std::size_t columns, std::size_t count) {
    std::vector<ColumnView> cols;
    for (std::size_t i = 0; i < columns; ++i) {
        const std::string address = "MW" + std::to_string(2 * i);
        cols.push_back(column(i, address, address, ValueKind::word_unsigned));
    }
    std::vector<std::vector<std::uint32_t>> recs;
    for (std::size_t r = 0; r < count; ++r) {
        std::vector<std::uint32_t> words{t0 + static_cast<std::uint32_t>(r / 10)};
        for (std::size_t i = 0; i < columns; ++i) {
            words.push_back(static_cast<std::uint32_t>(r * 100 + i));
        }
        recs.push_back(std::move(words));
    }
    return TestLog(t0, std::move(cols), std::move(recs));
}

TEST_F(PgStoreTest, ABatchOfManyCopyPiecesGoesInWholeOrNotAtAll) {
    // 20,000 records of 20 words: a COPY stream of about 6 MB, sent in many
    // pieces while it is written.
    constexpr std::size_t count = 20000;
    auto store = open_postgresql_store(target());
    const TestLog log = wide_log(20, count);
    const StoredLog added = store->add_log(log.identity, 0, log.columns, "wide.log");
    std::vector<unsigned char> keep;
    ASSERT_EQ(store->append(batch_of(log, added.id, 0, 10, keep)), Append::done);
    // A row of the next batch already there, so the server refuses the
    // stream in its first piece while the rest is still being sent: the
    // batch is refused whole and the connection stays fit for the next.
    sql("INSERT INTO rows_1 (log, record, time, in_second, ts) VALUES (1, 15, " +
        std::to_string(t0 + 1) + ", 5, to_timestamp(" + std::to_string(t0 + 1) + "))");
    EXPECT_EQ(store->append(batch_of(log, added.id, 10, count, keep)), Append::moved);
    EXPECT_EQ(store->reload(added.id).next_record, 10u);
    EXPECT_EQ(sql("SELECT count(*) FROM rows_1"), "11");

    sql("DELETE FROM rows_1 WHERE record = 15");
    ASSERT_EQ(store->append(batch_of(log, added.id, 10, count, keep)), Append::done);
    EXPECT_EQ(store->reload(added.id).next_record, count);
    // Every row, every column, in its place: the sums of record, in_second
    // and the first and last columns.
    EXPECT_EQ(sql("SELECT count(*), sum(record), sum(in_second), sum(c0), sum(c19), "
                  "sum(c19 - c0 - 19), max(time) - min(time) FROM rows_1"),
              "20000|199990000|90000|19999000000|19999380000|0|1999");
    EXPECT_EQ(store->stored_record(added.id, count - 1), log.bytes(count - 1, count));
}

TEST_F(PgStoreTest, ReadBackInTimeOrderAcrossLogsAndColumnSets) {
    auto store = open_postgresql_store(target());
    const TestLog a = oven_log();
    // Another log of another column set, its records between a's.
    const TestLog b(t0 + 100, {column(0, "MW2", "pressure", ValueKind::word_unsigned)},
                    {{t0, 1}, {t0 + 1, 2}, {t0 + 5, 3}});
    const StoredLog la = store->add_log(a.identity, 0, a.columns, "a");
    const StoredLog lb = store->add_log(b.identity, 0, b.columns, "b");
    EXPECT_NE(la.column_set, lb.column_set);
    std::vector<unsigned char> keep;
    ASSERT_EQ(store->append(batch_of(a, la.id, 0, 5, keep)), Append::done);
    ASSERT_EQ(store->append(batch_of(b, lb.id, 0, 3, keep)), Append::done);

    const auto sets = store->column_sets({t0 + 2, t0 + 5});
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].columns.size(), 4u);
    EXPECT_EQ(sets[0].columns[0].name, "oven_temp");
    EXPECT_EQ(sets[0].columns[0].scale, 0.1);
    EXPECT_EQ(sets[0].columns[2].kind, ValueKind::bit);
    EXPECT_EQ(sets[0].columns[2].bit, 3);
    EXPECT_EQ(sets[1].columns[0].name, "pressure");
    EXPECT_EQ(store->column_sets({t0 + 3, t0 + 4}).size(), 0u);

    std::vector<std::string> seen;
    store->read_range({t0, t0 + 1}, [&](const StoredRecord& r) {
        seen.push_back(std::to_string(r.log) + "/" + std::to_string(r.record) + "@" +
                       std::to_string(r.words[0] - t0) + "#" + std::to_string(r.in_second) +
                       "=" + std::to_string(r.words[1]));
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"1/0@0#0=2005", "1/1@0#1=2010", "2/0@0#0=1",
                                              "1/2@1#0=2015", "1/3@1#1=2020", "2/1@1#0=2"}));
    int calls = 0;
    store->read_range({}, [&](const StoredRecord&) { return ++calls < 2; });
    EXPECT_EQ(calls, 2);
}

TEST_F(PgStoreTest, TheViewsGiveEngineeringValuesByName) {
    auto store = open_postgresql_store(target());
    const TestLog log = oven_log();
    const StoredLog added = store->add_log(log.identity, 0, log.columns, "oven.log");
    std::vector<unsigned char> keep;
    ASSERT_EQ(store->append(batch_of(log, added.id, 0, 5, keep)), Append::done);
    EXPECT_EQ(sql("SELECT time_utc || ' ' || oven_temp::float8 || ' ' || coalesce(flow::text, 'null') "
                  "|| ' ' || door::float8 || ' ' || \"MW10\"::float8 FROM set_1_values ORDER BY record LIMIT 3"),
              "2026-03-01T06:00:00Z 200.5 1.5 1 -1\n"
              "2026-03-01T06:00:00Z 201 -0.25 0 1\n"
              "2026-03-01T06:00:01Z 201.5 null 1 -32768");
    EXPECT_EQ(sql("SELECT string_agg(name || '=' || coalesce(value::text, 'null'), ' ' "
                  "ORDER BY address) FROM tag_values WHERE record = 0"),
              "door=1 flow=1.5 oven_temp=200.5 MW10=-1");
}

// The SQL of the rounding rule gives round_decimals()'s bits in PostgreSQL
// too, over floats that are hard to round (every power of two, those beside
// ties, random bits) at 0 to 6 places, and over words with scales and
// offsets; and float8 to numeric is the 15 significant digits a scaled word
// shows.
TEST_F(PgStoreTest, TheRoundingSqlGivesTheRulesBits) {
    PgConnection c(connection_parameters(target()), "test");
    c.exec("CREATE TABLE v (i integer, x double precision, d integer, o double precision)");
    const std::vector<test::RoundingCase> values = test::rounding_cases(6000, 6000);
    for (std::size_t at = 0; at < values.size(); at += 2000) {
        std::string insert = "INSERT INTO v VALUES ";
        for (std::size_t i = at; i < std::min(values.size(), at + 2000); ++i) {
            char row[128];
            std::snprintf(row, sizeof row, "%s(%zu, '%.17g', %d, '%.17g')", i > at ? ", " : "", i,
                          values[i].v, values[i].d, values[i].offset);
            insert += row;
        }
        c.exec(insert);
    }
    std::string power = "(CASE d";
    for (int k = 0; k <= max_decimals; ++k) {
        power += " WHEN " + std::to_string(k) + " THEN " + sql_number(power_of_ten(k));
    }
    power += " END)";
    const PgResult r = c.exec(postgresql_view_sql(
        "SELECT " + rounding_sql_terms("x", power, "o") +
        ", CAST(CAST(x AS NUMERIC) AS DOUBLE PRECISION) FROM v ORDER BY i"));
    ASSERT_EQ(r.rows(), static_cast<int>(values.size()));
    int wrong = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& v = values[i];
        const double got = r.real(static_cast<int>(i), 0);
        const double want = round_decimals(v.v, v.d, v.offset);
        if (std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(want) &&
            ++wrong <= 10) {
            ADD_FAILURE() << v.v << " to " << v.d << ": " << got << ", not " << want;
        }
        char shown[32];
        std::snprintf(shown, sizeof shown, "%.15g", v.v);
        if (r.real(static_cast<int>(i), 1) != std::strtod(shown, nullptr) && ++wrong <= 10) {
            ADD_FAILURE() << v.v << " shows " << shown << ", not " << r.text(static_cast<int>(i), 1);
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(PgStoreTest, ErrorsOutsideTheDataAndConstraintClassesAreRetried) {
    PgConnection c(connection_parameters(target()), "test");
    const std::pair<const char*, bool> cases[] = {
        {"22012", false}, // division by zero: data
        {"22P02", false}, // invalid text: data
        {"23505", false}, // unique violation: constraint
        {"23514", false}, // check violation: constraint
        {"53100", true},  // disk full
        {"XX000", true},  // internal error, as a file size limit gives
        {"25006", true},  // read-only transaction: a standby after a failover
        {"40001", true},  // serialization failure
        {"42P01", true},  // no such table: an admin's step missing, for now
    };
    for (const auto& [state, retry] : cases) {
        try {
            c.exec(std::string("DO $$ BEGIN RAISE EXCEPTION 'failed' USING ERRCODE = '") + state +
                   "'; END $$");
            ADD_FAILURE() << state << " did not fail";
        } catch (const StoreError& e) {
            EXPECT_EQ(e.retryable(), retry) << state << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(state), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(c.exec("SELECT 1").text(0, 0), "1"); // the connection stayed
}

TEST_F(PgStoreTest, AnEndedSessionIsRetriedAndReconnected) {
    auto [store, log, added, keep] = start_oven_log(target());
    sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
        "'snaplog collect' AND datname = '" + db_ + "'");
    const Batch next = batch_of(log, added.id, 2, 5, keep);
    expect_retry(*store, next);
    EXPECT_EQ(store->append(next), Append::done);
    EXPECT_EQ(sql("SELECT count(*) || ' ' || count(DISTINCT record) FROM rows_1"), "5 5");
}

TEST_F(PgStoreTest, AKilledServerIsWaitedForAndNothingIsStoredTwice) {
    auto [store, log, added, keep] = start_oven_log(target());
    server->kill_hard();
    const Batch next = batch_of(log, added.id, 2, 5, keep);
    expect_retry(*store, next); // the lost connection
    expect_retry(*store, next); // a refused one
    ASSERT_TRUE(server->start());
    EXPECT_EQ(store->reload(added.id).next_record, 2u);
    EXPECT_EQ(store->append(next), Append::done);
    EXPECT_EQ(store->append(next), Append::moved);
    EXPECT_EQ(sql("SELECT count(*) || ' ' || count(DISTINCT record) FROM rows_1"), "5 5");
}

TEST_F(PgStoreTest, AHalfOpenLinkIsGivenUpAndTheBatchGoesInOnce) {
    support::TcpForwarder link(server->port());
    // A link limit of 2 s instead of the default 30 s, to keep the test short.
    auto [store, log, added, keep] =
        start_oven_log(server->tcp_target(db_, link.port()) + " tcp_user_timeout=2000");
    link.stall(); // open, but passing nothing: the server never hears of the batch
    const Batch next = batch_of(log, added.id, 2, 5, keep);
    expect_retry(*store, next, "no answer within 2 s");
    EXPECT_EQ(store->append(next), Append::done); // over a new link
    EXPECT_EQ(sql("SELECT count(*) || ' ' || count(DISTINCT record) FROM rows_1"), "5 5");
}

// A server of its own whose data lies on a 48 MiB tmpfs: filled by another
// table until writes fail, a batch is refused as retry and not stored; once
// space is freed it goes in once.
TEST(PgStoreFullDisk, ABatchOnAFullDiskIsRetriedAndGoesInOnceThereIsRoom) {
    support::PgServer small(48);
    if (!small.available()) {
        if (small.lacking()) {
            GTEST_SKIP() << "no full-disk server for this test: " << small.why();
        }
        FAIL() << small.why();
    }
    auto [store, log, added, keep] = start_oven_log(small.socket_target());
    small.psql("CREATE TABLE filler (b text); ALTER TABLE filler ALTER b SET STORAGE PLAIN");
    bool full = false;
    for (int i = 0; i < 400 && !full; ++i) { // 64 MiB at most, more than the disk
        try {
            small.psql("INSERT INTO filler SELECT repeat('x', 2000) FROM generate_series(1, 80)");
        } catch (const std::runtime_error&) {
            full = true;
        }
    }
    ASSERT_TRUE(full) << "the disk never filled";
    // Rows for a new month, so that the batch needs new files.
    const TestLog later(t0, log.columns,
                        {log.records[0], log.records[1], {t0 + 86400 * 40, 1, 2, 3, 4},
                         {t0 + 86400 * 80, 5, 6, 7, 8}});
    const Batch next = batch_of(later, added.id, 2, 4, keep);
    bool refused = false;
    try {
        refused = store->append(next) != Append::done;
    } catch (const StoreError& e) {
        EXPECT_TRUE(e.retryable()) << e.what();
        refused = true;
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(store->reload(added.id).next_record, 2u);
    small.psql("DROP TABLE filler");
    // As the collector does: try again until there is room (the server may
    // need a moment to write what it held back).
    std::optional<Append> result;
    for (int i = 0; i < 40 && !result; ++i) {
        try {
            result = store->append(next);
        } catch (const StoreError& e) {
            EXPECT_TRUE(e.retryable()) << e.what();
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
    EXPECT_EQ(result, Append::done);
    EXPECT_EQ(small.psql("SELECT count(*) || ' ' || count(DISTINCT record) FROM rows_1"), "4 4");
}

TEST_F(PgStoreTest, KeepDropsExactlyTheOlderRowsAndKeepsPositions) {
    auto store = open_postgresql_store(target());
    // January 2026, February 2026, March 2026.
    const std::uint32_t jan = 1767225600 + 86400 * 10;
    const std::uint32_t feb = 1769904000 + 86400 * 10;
    const std::uint32_t mar = 1772323200 + 86400 * 10;
    const TestLog log(jan, {column(0, "MW0", "MW0", ValueKind::word_unsigned)},
                      {{jan, 1}, {jan + 1, 2}, {feb, 3}, {feb + 2, 4}, {mar, 5}});
    const StoredLog added = store->add_log(log.identity, 0, log.columns, "x");
    std::vector<unsigned char> keep;
    ASSERT_EQ(store->append(batch_of(log, added.id, 0, 5, keep)), Append::done);
    // Made ahead: the month after the last record's.
    EXPECT_EQ(sql("SELECT to_regclass('rows_1_p202604') IS NOT NULL"), "t");
    // A cutoff inside February: January's partition goes whole, February
    // keeps its rows from the cutoff on (a row at the cutoff is kept).
    EXPECT_EQ(store->drop_before(feb + 2), 3u);
    EXPECT_EQ(sql("SELECT string_agg(record::text, ' ' ORDER BY record) FROM rows_1"), "3 4");
    EXPECT_EQ(sql("SELECT to_regclass('rows_1_p202601') IS NULL AND "
                  "to_regclass('rows_1_p202602') IS NOT NULL"),
              "t");
    EXPECT_EQ(store->reload(added.id).next_record, 5u);
    EXPECT_EQ(store->drop_before(feb + 2), 0u);
    // Rows of a month whose partition was dropped go in again (the
    // partition is made anew).
    const TestLog later(jan, {column(0, "MW0", "MW0", ValueKind::word_unsigned)}, {{jan + 5, 6}});
    const StoredLog other = store->add_log(later.identity, 1, later.columns, "y");
    ASSERT_EQ(store->append(batch_of(later, other.id, 0, 1, keep)), Append::done);
    EXPECT_EQ(sql("SELECT count(*) FROM rows_1"), "3");
}

TEST_F(PgStoreTest, GapsHoldOnlyWhatIsStillMissingAndARewriteStartsWhereItParts) {
    auto [store, log, added, keep] = start_oven_log(target());
    const auto gaps = [&] {
        return sql("SELECT coalesce(string_agg(first_missing || ':' || "
                   "coalesce(end_missing::text, 'unknown'), ' ' ORDER BY first_missing), '') "
                   "FROM gaps");
    };
    store->record_gap({added.id, 0, 2, 100}); // stored already
    store->record_gap({added.id, 0, 4, 100});
    store->record_gap({added.id, 1, 4, 101}); // the same, after a kill
    EXPECT_EQ(gaps(), "2:4");
    ASSERT_EQ(store->append(batch_of(log, added.id, 2, 3, keep)), Append::done);
    EXPECT_EQ(gaps(), "3:4");
    store->record_gap({added.id, 3, std::nullopt, 102});
    ASSERT_EQ(store->append(batch_of(log, added.id, 3, 5, keep)), Append::done);
    EXPECT_EQ(gaps(), "5:unknown");
    store->record_gap({added.id, 5, std::nullopt, 103});
    EXPECT_EQ(gaps(), "5:unknown");

    TestLog rewrite = oven_log();
    rewrite.records[3][1] = 7;
    const StoredLog gen1 =
        store->add_log(rewrite.identity, 1, rewrite.columns, "oven.log", {3, t0 + 1, 0});
    EXPECT_EQ(gen1.next_record, 3u);
    EXPECT_EQ(store->last_log_from("oven.log")->id, gen1.id);
    EXPECT_EQ(store->append(batch_of(rewrite, gen1.id, 0, 5, keep)), Append::moved);
    EXPECT_EQ(store->append(batch_of(rewrite, gen1.id, 3, 5, keep)), Append::done);
    EXPECT_EQ(sql("SELECT string_agg(record || ':' || in_second || ':' || c0, ' ' ORDER BY "
                  "record) FROM rows_1 WHERE log = 2"),
              "3:1:7 4:0:2025");
    // Its column set is found by its address texts and tags; other tags have none yet.
    EXPECT_EQ(store->find_column_set(log.identity, log.columns), added.column_set);
    std::vector<ColumnView> renamed = log.columns;
    renamed[0].name = "Oven";
    EXPECT_EQ(store->find_column_set(log.identity, renamed), std::nullopt);
    const StoredLog retagged = store->add_log(log.identity, 2, renamed, "oven.log", {5, t0 + 1, 1});
    EXPECT_NE(retagged.column_set, added.column_set);
    EXPECT_EQ(store->find_column_set(log.identity, renamed), retagged.column_set);
}

TEST_F(PgStoreTest, ADatabaseOfVersionTwoIsBroughtToThreeByItsOwner) {
    (void)open_postgresql_store(target());
    sql("ALTER TABLE gaps ALTER COLUMN end_missing SET NOT NULL");
    sql("UPDATE collect_schema SET version = 2");
    (void)open_postgresql_store_to_read(target()); // read as it is
    EXPECT_EQ(sql("SELECT version FROM collect_schema"), "2");
    auto store = open_postgresql_store(target());
    EXPECT_EQ(sql("SELECT version FROM collect_schema"), "5");
    const TestLog log = oven_log();
    const StoredLog added = store->add_log(log.identity, 0, log.columns, "oven.log");
    store->record_gap({added.id, 0, std::nullopt, 100});
    EXPECT_EQ(sql("SELECT count(*) FROM gaps WHERE end_missing IS NULL"), "1");
}

TEST_F(PgStoreTest, ASchemaOfAnotherVersionIsRefusedUnchanged) {
    (void)open_postgresql_store(target());
    sql("UPDATE collect_schema SET version = 99");
    try {
        (void)open_postgresql_store(target());
        ADD_FAILURE() << "opened";
    } catch (const StoreError& e) {
        EXPECT_FALSE(e.retryable());
        EXPECT_NE(std::string(e.what()).find("its collect schema is version 99, this snaplog "
                                             "knows 5; nothing was changed"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(sql("SELECT version FROM collect_schema"), "99");
}

TEST_F(PgStoreTest, ACollectingRoleNeedsOnlyTheDocumentedGrants) {
    const std::string role = "collector_" + db_;
    sql("DROP ROLE IF EXISTS " + role);
    sql("CREATE ROLE " + role + " LOGIN");
    sql("REVOKE CREATE ON SCHEMA public FROM PUBLIC");
    const std::string done = init_postgresql_database(target(), {role, "", std::nullopt});
    EXPECT_NE(done.find("made the collect schema"), std::string::npos) << done;

    const std::string as_collector = target() + " user=" + role;
    auto store = open_postgresql_store(as_collector);
    const TestLog log = oven_log();
    const StoredLog added = store->add_log(log.identity, 0, log.columns, "oven.log");
    std::vector<unsigned char> keep;
    EXPECT_EQ(store->append(batch_of(log, added.id, 0, 5, keep)), Append::done);
    EXPECT_EQ(sql("SELECT count(*) FROM tag_values WHERE name = 'oven_temp'"), "5");
    // A gap recorded, and cut by the records that fill it.
    const TestLog other = oven_log(t0 + 1);
    const StoredLog second = store->add_log(other.identity, 0, other.columns, "other.log");
    store->record_gap({second.id, 0, 3, 100});
    EXPECT_EQ(store->append(batch_of(other, second.id, 0, 2, keep)), Append::done);
    EXPECT_EQ(sql("SELECT first_missing || ':' || end_missing FROM gaps"), "2:3");
    EXPECT_EQ(store->append(batch_of(other, second.id, 2, 3, keep)), Append::done);
    EXPECT_EQ(sql("SELECT count(*) FROM gaps"), "0");

    // What the grants do not give: rewriting a log's identity, deleting.
    PgConnection c(connection_parameters(as_collector), "collector");
    for (const char* q : {"UPDATE logs SET identity = '\\x00'", "DELETE FROM logs",
                          "DELETE FROM set_columns"}) {
        EXPECT_THROW(c.exec(q), StoreError) << q;
    }
    EXPECT_EQ(sql("SELECT count(*) FROM logs"), "2");
}

} // namespace
} // namespace snaplog::cli
