// A PostgreSQL server for a test suite (started before its first test,
// stopped after its last) and a fresh database for each test, named after
// the test. A test is skipped, saying why, where the machine has no
// PostgreSQL 15; it fails where the server does not start.
#pragma once

#include "pg_server.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

namespace snaplog::test {

class PgDatabaseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<support::PgServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        if (!server->available()) {
            if (server->lacking()) {
                GTEST_SKIP() << "no PostgreSQL server for these tests: " << server->why();
            }
            FAIL() << server->why();
        }
        db_ = "t_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        for (char& c : db_) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        db_.resize(std::min<std::size_t>(db_.size(), 63)); // PostgreSQL's longest name
        server->psql("DROP DATABASE IF EXISTS " + db_);
        server->psql("CREATE DATABASE " + db_);
    }

    // The test's database over the Unix socket, as the superuser.
    std::string target() const { return server->socket_target(db_); }
    // Runs `q` in the test's database (see PgServer::psql).
    std::string sql(const std::string& q) const { return server->psql(q, db_); }

    inline static std::unique_ptr<support::PgServer> server;
    std::string db_;
};

} // namespace snaplog::test
