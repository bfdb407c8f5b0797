#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "util/sqlite.hpp"

using namespace orvelle;
using util::sqlite::Database;

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
    testkit::TempDir dir;
    auto db = Database::open(dir / "t.sqlite", {.wal = true});
    ASSERT_TRUE(db.has_value()) << db.error();
    ASSERT_TRUE(db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)"));
    {
        util::sqlite::Transaction tx(*db);
        ASSERT_TRUE(db->exec("INSERT INTO t (name) VALUES ('lost')"));
    }
    {
        util::sqlite::Transaction tx(*db);
        ASSERT_TRUE(db->exec("INSERT INTO t (name) VALUES ('kept')"));
        ASSERT_TRUE(tx.commit());
    }
    auto count = db->prepare("SELECT group_concat(name) FROM t");
    ASSERT_TRUE(count && *count->step());
    EXPECT_EQ(count->text(0), "kept");

    auto mode = db->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode && *mode->step());
    EXPECT_EQ(mode->text(0), "wal");
}

TEST(Sqlite, CachedStatementsAreReusedAndResetBetweenLoans) {
    testkit::TempDir dir;
    auto db = Database::open(dir / "t.sqlite");
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3)"));
    const std::string sql = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
    sqlite3_stmt* first = nullptr;
    {
        auto stmt = db->cached(sql);
        ASSERT_TRUE(stmt.has_value());
        first = (*stmt)->raw();
        (*stmt)->bind(1, std::int64_t{2});
        ASSERT_TRUE(*(*stmt)->step());  // left mid-way on purpose
        EXPECT_EQ((*stmt)->i64(0), 2);
    }
    auto again = db->cached(sql);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)->raw(), first);
    (*again)->bind(1, std::int64_t{3});
    ASSERT_TRUE(*(*again)->step());
    EXPECT_EQ((*again)->i64(0), 3);
}

TEST(Sqlite, ForeignKeysAreEnforcedAndErrorsCarrySqliteText) {
    testkit::TempDir dir;
    auto db = Database::open(dir / "t.sqlite");
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE c (pid INTEGER REFERENCES p(id))"));
    auto insert = db->exec("INSERT INTO c VALUES (42)");
    ASSERT_FALSE(insert.has_value());
    EXPECT_EQ(insert.error(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(db->prepare("SELECT nope FROM c").error(), "no such column: nope");

    auto missing = Database::open(dir / "absent.sqlite", {.read_only = true});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "unable to open database file");
}
