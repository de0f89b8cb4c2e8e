// The SQLite store on its own: batches stored once by the position they
// expect, a log registered by another connection, the identity's parts, a
// rewrite that starts where it parts from the stored records, and gaps that
// hold only what is still missing.
#include "store/sqlite_store.h"
#include "files.h"
#include "sqlite_query.h"
#include "store_logs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace snaplog::cli {
namespace {

using namespace test_logs;

class SqliteStoreTest : public ::testing::Test {
protected:
    std::vector<std::string> rows(const std::string& sql) { return snaplog::test::query(db, sql); }

    ::support::TempDir dir;
    std::filesystem::path db = dir / "store.db";
};

TEST_F(SqliteStoreTest, BatchesGoInOnceGuardedByThePosition) {
    auto store = open_sqlite_store(db);
    const TestLog log = oven_log();
    EXPECT_FALSE(store->find_log(log.identity, 0));
    const StoredLog added = store->add_log(log.identity, 0, log.columns, "/plc/oven.log");
    EXPECT_EQ(added.next_record, 0u);
    EXPECT_EQ(store->add_log(log.identity, 0, log.columns, "elsewhere").id, added.id);
    EXPECT_EQ(store->find_log(log.identity, 0)->id, added.id);

    std::vector<unsigned char> keep;
    EXPECT_EQ(store->append(batch_of(log, added.id, 0, 3, keep)), Append::done);
    // The same batch again (a retry after a lost answer), and a batch past
    // the position: each refused, nothing changed.
    EXPECT_EQ(store->append(batch_of(log, added.id, 0, 3, keep)), Append::moved);
    EXPECT_EQ(store->append(batch_of(log, added.id, 4, 5, keep)), Append::moved);
    EXPECT_EQ(store->reload(added.id).next_record, 3u);
    EXPECT_EQ(rows("SELECT group_concat(record, ' ') FROM rows_1"),
              (std::vector<std::string>{"0 1 2"}));
    EXPECT_EQ(store->append(batch_of(log, added.id, 3, 5, keep)), Append::done);

    const StoredLog now = store->reload(added.id);
    EXPECT_EQ(now.next_record, 5u);
    EXPECT_EQ(now.last_time, t0 + 2);
    EXPECT_EQ(now.last_in_second, 0u);
    EXPECT_EQ(rows("SELECT group_concat(record || ':' || in_second, ' ') FROM "
                   "(SELECT * FROM rows_1 ORDER BY record)"),
              (std::vector<std::string>{"0:0 1:1 2:0 3:1 4:0"}));
    EXPECT_EQ(store->stored_record(added.id, 1), log.bytes(1, 2));
    EXPECT_EQ(store->stored_record(added.id, 2), log.bytes(2, 3)); // the NaN as stored
    EXPECT_FALSE(store->stored_record(added.id, 5));
    EXPECT_EQ(open_sqlite_store(db)->find_log(log.identity, 0)->next_record, 5u);
}

TEST_F(SqliteStoreTest, ALogAnotherConnectionRegisteredIsTakenAndTheNextAppendGoesIn) {
    auto first = open_sqlite_store(db);
    auto second = open_sqlite_store(db);
    const TestLog log = oven_log();
    const StoredLog a = first->add_log(log.identity, 0, log.columns, "a");
    // The second connection registers it too, as a collector that looked
    // before the first one's commit would: it finds the first one's row.
    const StoredLog b = second->add_log(log.identity, 0, log.columns, "b");
    EXPECT_EQ(b.id, a.id);
    std::vector<unsigned char> keep;
    EXPECT_EQ(second->append(batch_of(log, b.id, 0, 2, keep)), Append::done);
    EXPECT_EQ(first->append(batch_of(log, a.id, 0, 2, keep)), Append::moved);
    EXPECT_EQ(first->append(batch_of(log, a.id, 2, 5, keep)), Append::done);
    EXPECT_EQ(second->reload(b.id).next_record, 5u);
    EXPECT_EQ(rows("SELECT count(*) FROM logs"), (std::vector<std::string>{"1"}));
}

TEST_F(SqliteStoreTest, TheIdentityHoldsTheHeaderTheAddressesAndTheFirstRecord) {
    auto store = open_sqlite_store(db);
    const TestLog a = oven_log();
    const StoredLog la = store->add_log(a.identity, 0, a.columns, "a");
    // The same header and list, another first record; another creation
    // time; another address: each another log.
    TestLog other_first = oven_log();
    other_first.records[0][1] = 1999;
    other_first.identity.first_record = other_first.bytes(0, 1);
    TestLog other_time = oven_log(t0 + 1);
    TestLog other_list = oven_log();
    other_list.identity.address_block[0] = 'N';
    for (const TestLog* other : {&other_first, &other_time, &other_list}) {
        EXPECT_FALSE(store->find_log(other->identity, 0));
        const StoredLog lo = store->add_log(other->identity, 0, other->columns, "b");
        EXPECT_NE(lo.id, la.id);
        std::vector<unsigned char> keep;
        EXPECT_EQ(store->append(batch_of(*other, lo.id, 0, 5, keep)), Append::done);
    }
    EXPECT_EQ(store->reload(la.id).next_record, 0u);
    EXPECT_EQ(rows("SELECT count(*) FROM logs"), (std::vector<std::string>{"4"}));
    EXPECT_EQ(store->last_log_from("b")->id, 4);
    EXPECT_EQ(store->last_log_from("a")->id, la.id);
    EXPECT_FALSE(store->last_log_from("c"));
}

TEST_F(SqliteStoreTest, ARewriteStartsWhereItPartsFromTheStoredRecords) {
    auto store = open_sqlite_store(db);
    const TestLog log = oven_log();
    const StoredLog gen0 = store->add_log(log.identity, 0, log.columns, "a");
    std::vector<unsigned char> keep;
    ASSERT_EQ(store->append(batch_of(log, gen0.id, 0, 5, keep)), Append::done);
    TestLog rewrite = oven_log();
    rewrite.records[3][1] = 7;
    rewrite.records[4][0] = t0 + 1;
    const StoredLog gen1 =
        store->add_log(rewrite.identity, 1, rewrite.columns, "a", {3, t0 + 1, 0});
    EXPECT_EQ(gen1.next_record, 3u);
    EXPECT_EQ(store->reload(gen1.id).next_record, 3u);
    EXPECT_EQ(store->append(batch_of(rewrite, gen1.id, 0, 5, keep)), Append::moved);
    EXPECT_EQ(store->append(batch_of(rewrite, gen1.id, 3, 5, keep)), Append::done);
    EXPECT_EQ(rows("SELECT record, in_second, c0 FROM rows_1 WHERE log = 2 ORDER BY record"),
              (std::vector<std::string>{"3|1|7", "4|2|2025"}));
    // Its column set is found by its address texts and tags; other tags have none yet.
    EXPECT_EQ(store->find_column_set(log.identity, log.columns), gen0.column_set);
    std::vector<ColumnView> renamed = log.columns;
    renamed[0].name = "Oven";
    EXPECT_EQ(store->find_column_set(log.identity, renamed), std::nullopt);
    const StoredLog retagged = store->add_log(log.identity, 2, renamed, "a", {5, t0 + 1, 1});
    EXPECT_NE(retagged.column_set, gen0.column_set);
    EXPECT_EQ(store->find_column_set(log.identity, renamed), retagged.column_set);
}

TEST_F(SqliteStoreTest, GapsHoldOnlyWhatIsStillMissing) {
    auto store = open_sqlite_store(db);
    const TestLog log = oven_log();
    const StoredLog added = store->add_log(log.identity, 0, log.columns, "a");
    std::vector<unsigned char> keep;
    ASSERT_EQ(store->append(batch_of(log, added.id, 0, 1, keep)), Append::done);
    const auto gaps = [&] {
        return rows("SELECT first_missing, end_missing FROM gaps ORDER BY first_missing");
    };
    // Stored already: no gap; one that begins below the position begins at it.
    store->record_gap({added.id, 0, 1, 100});
    EXPECT_EQ(gaps(), std::vector<std::string>{});
    store->record_gap({added.id, 0, 3, 100});
    store->record_gap({added.id, 0, 3, 101}); // given twice, as after a kill
    EXPECT_EQ(gaps(), (std::vector<std::string>{"1|3"}));
    // An archive copy fills it: first shrunk, then gone.
    ASSERT_EQ(store->append(batch_of(log, added.id, 1, 2, keep)), Append::done);
    EXPECT_EQ(gaps(), (std::vector<std::string>{"2|3"}));
    ASSERT_EQ(store->append(batch_of(log, added.id, 2, 3, keep)), Append::done);
    EXPECT_EQ(gaps(), std::vector<std::string>{});
    // An unknown number after the position: its end is NULL, and records
    // that come later move its start.
    store->record_gap({added.id, 1, std::nullopt, 102});
    store->record_gap({added.id, 3, std::nullopt, 103});
    EXPECT_EQ(gaps(), (std::vector<std::string>{"3|NULL"}));
    ASSERT_EQ(store->append(batch_of(log, added.id, 3, 5, keep)), Append::done);
    EXPECT_EQ(gaps(), (std::vector<std::string>{"5|NULL"}));
}

TEST_F(SqliteStoreTest, ADatabaseOfVersionTwoIsBroughtToThree) {
    {
        auto store = open_sqlite_store(db);
        const TestLog log = oven_log();
        const StoredLog added = store->add_log(log.identity, 0, log.columns, "a");
        store->record_gap({added.id, 0, 4, 100});
    }
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.string().c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h,
                           "CREATE TABLE g (log INTEGER NOT NULL REFERENCES logs (id), "
                           "first_missing INTEGER NOT NULL, end_missing INTEGER NOT NULL, "
                           "noticed INTEGER NOT NULL); INSERT INTO g SELECT * FROM gaps; "
                           "DROP TABLE gaps; ALTER TABLE g RENAME TO gaps; "
                           "UPDATE collect_schema SET version = 2",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
    EXPECT_NO_THROW(open_sqlite_store_to_read(db)); // read as it is
    EXPECT_EQ(rows("SELECT version FROM collect_schema"), (std::vector<std::string>{"2"}));
    auto store = open_sqlite_store(db);
    EXPECT_EQ(rows("SELECT version FROM collect_schema"), (std::vector<std::string>{"5"}));
    store->record_gap({1, 5, std::nullopt, 101});
    EXPECT_EQ(rows("SELECT first_missing, end_missing FROM gaps ORDER BY first_missing"),
              (std::vector<std::string>{"0|4", "5|NULL"}));
}

} // namespace
} // namespace snaplog::cli
