/*
 * Runs the SQLite wrapper against real files in temporary folders: transactions, the statement
 * cache, foreign keys and the error text of failed calls. Failures arrive through Result, and the
 * helpers turn them into plain strings. In the failure table each case is a function that provokes
 * one failure and returns its text, which is compared with a Chinese sentence followed by SQLite's
 * own message.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "temp_dir.hpp"
#include "util/sqlite.hpp"

using namespace orvelle;
using util::sqlite::Database;

namespace {

// The text a failed call leaves, or a note that it did not fail.
template <class T>
std::string failure_of(const Result<T>& result) {
    return result ? std::string("(no failure)") : result.error();
}

// A database with one table of rows, closed again, for the cases that damage or reopen it.
void make_database(const std::filesystem::path& path) {
    // A failed ASSERT only leaves this void function, so the caller carries on and its own checks
    // must notice the missing database.
    auto db = Database::open(path);
    ASSERT_TRUE(db.has_value()) << db.error();
    ASSERT_TRUE(db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)"));
    // Counts i from 1 to 2000 and inserts a row for each. At 18 bytes or more of text per row, the
    // table takes over 36000 bytes, well past the part that the damage case overwrites.
    ASSERT_TRUE(db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                         " INSERT INTO t (name) SELECT printf('row %d of the table', i) FROM n"));
}

// Opens the file and reads its table: the first failure on the way.
std::string open_and_read(const std::filesystem::path& path) {
    // Without create = false a missing file would be made anew, and the case for an absent file
    // would not fail at open.
    auto db = Database::open(path, {.create = false});
    if (!db) return db.error();
    // Taking the length of each name makes the query read the rows themselves, so damage in the
    // table's pages is met.
    auto stmt = db->prepare("SELECT count(*), max(length(name)) FROM t");
    if (!stmt) return stmt.error();
    // The aggregate gives one row, so on a healthy file the loop steps twice: the first step
    // yields true, the second false. An error at either step ends it.
    for (;;) {
        auto row = stmt->step();
        if (!row) return row.error();
        if (!*row) return "(no failure)";
    }
}

// The fail function gets an empty folder of its own and returns the whole error. The expected
// error is text, a line break, the detail label and then detail.
struct SqliteFailureCase {
    std::string name;
    std::function<std::string(const testkit::TempDir&)> fail;
    std::string text;
    std::string detail;
};

}  // namespace

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
    testkit::TempDir dir;
    auto db = Database::open(dir / "t.sqlite", {.wal = true});
    ASSERT_TRUE(db.has_value()) << db.error();
    ASSERT_TRUE(db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)"));
    {
        // Never committed, so the destructor rolls back at the closing brace. That also ends the
        // transaction before the next one begins on the same connection, as SQLite does not nest
        // BEGIN.
        util::sqlite::Transaction tx(*db);
        ASSERT_TRUE(db->exec("INSERT INTO t (name) VALUES ('lost')"));
    }
    {
        util::sqlite::Transaction tx(*db);
        ASSERT_TRUE(db->exec("INSERT INTO t (name) VALUES ('kept')"));
        ASSERT_TRUE(tx.commit());
    }
    // Joins the names of all rows, so the result "kept" also proves that "lost" is gone.
    auto count = db->prepare("SELECT group_concat(name) FROM t");
    ASSERT_TRUE(count && *count->step());
    EXPECT_EQ(count->text(0), "kept");

    // SQLite can keep the old journal mode without raising an error, so the mode is read back.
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
    // Kept only to compare addresses after the first loan has ended.
    sqlite3_stmt* first = nullptr;
    {
        auto stmt = db->cached(sql);
        ASSERT_TRUE(stmt.has_value());
        first = (*stmt)->raw();
        (*stmt)->bind(1, std::int64_t{2});
        // With ?1 = 2 the rows 2 and 3 match, and only 2 is read, so a row is still waiting when
        // the loan ends.
        ASSERT_TRUE(*(*stmt)->step());  // left mid-way on purpose
        EXPECT_EQ((*stmt)->i64(0), 2);
    }
    auto again = db->cached(sql);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)->raw(), first);
    (*again)->bind(1, std::int64_t{3});
    // SQLite refuses to bind on a statement that is mid-way, so the new value 3 counts only if the
    // statement was reset between the loans.
    ASSERT_TRUE(*(*again)->step());
    EXPECT_EQ((*again)->i64(0), 3);
}

TEST(Sqlite, ForeignKeysAreEnforcedAndErrorsReadInChineseWithSqliteTextAsDetail) {
    testkit::TempDir dir;
    auto db = Database::open(dir / "t.sqlite");
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE c (pid INTEGER REFERENCES p(id))"));
    // No row 42 exists in p. SQLite leaves foreign keys off by default and the test does not turn
    // them on, so enforcement must already be in place once open returns.
    auto insert = db->exec("INSERT INTO c VALUES (42)");
    ASSERT_FALSE(insert.has_value());
    EXPECT_EQ(insert.error(), "数据关联不成立：引用的记录不存在，或仍被其他记录引用\n详情：FOREIGN KEY constraint failed");
    EXPECT_EQ(db->prepare("SELECT nope FROM c").error(), "数据库的结构与程序预期的不符\n详情：no such column: nope");

    auto missing = Database::open(dir / "absent.sqlite", {.read_only = true});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "无法打开数据库文件\n详情：unable to open database file");
}

TEST(Sqlite, EachKindOfFailureHasItsChineseTextAndSqlitesMessageAsDetail) {
    const SqliteFailureCase cases[] = {
        {"a file of junk bytes",
         [](const testkit::TempDir& dir) {
             // The file starts with x instead of SQLite's header text, and the stream closes at
             // the end of the statement, before the file is opened as a database.
             std::ofstream(dir / "junk.sqlite", std::ios::binary) << std::string(8192, 'x') + "not a database at all";
             return open_and_read(dir / "junk.sqlite");
         },
         "文件不是数据库，或已损坏", "file is not a database"},
        {"a database whose table pages are overwritten",
         [](const testkit::TempDir& dir) {
             make_database(dir / "spoiled.sqlite");
             // Opening for both input and output keeps the existing content; output alone would
             // truncate the file.
             std::fstream file(dir / "spoiled.sqlite", std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(4096);  // page 2 onwards: the table's b-tree, the header stays intact
             // At the default page size of 4096, these 8192 bytes cover pages 2 and 3.
             file << std::string(8192, '\xA5');
             // Flushes the damage to disk before SQLite reads the file through its own handle.
             file.close();
             return open_and_read(dir / "spoiled.sqlite");
         },
         "数据库文件已损坏", "database disk image is malformed"},
        {"a write to a database opened read-only",
         [](const testkit::TempDir& dir) {
             make_database(dir / "ro.sqlite");
             auto db = Database::open(dir / "ro.sqlite", {.read_only = true});
             if (!db) return db.error();
             return failure_of(db->exec("INSERT INTO t (name) VALUES ('new')"));
         },
         "数据库只读，无法写入", "attempt to write a readonly database"},
        {"a write while another connection holds the write lock",
         [](const testkit::TempDir& dir) {
             make_database(dir / "busy.sqlite");
             auto holder = Database::open(dir / "busy.sqlite");
             // With no busy timeout the second connection gives up at once instead of waiting for
             // the lock.
             auto other = Database::open(dir / "busy.sqlite", {.busy_timeout_ms = 0});
             if (!holder || !other) return std::string("(not opened)");
             // The holder writes nothing, so the lock must be taken as the transaction starts,
             // which the second argument asks for. It is held until the return value has been
             // built.
             util::sqlite::Transaction held(*holder, true);
             return failure_of(other->exec("INSERT INTO t (name) VALUES ('new')"));
         },
         "数据库正被其他程序占用，请稍后再试", "database is locked"},
        {"a file that is not there",
         [](const testkit::TempDir& dir) { return open_and_read(dir / "absent.sqlite"); },
         "无法打开数据库文件", "unable to open database file"},
        {"a unique key given twice",
         [](const testkit::TempDir& dir) {
             auto db = Database::open(dir / "u.sqlite");
             if (!db) return db.error();
             (void)db->exec("CREATE TABLE u (k TEXT UNIQUE); INSERT INTO u VALUES ('a')");
             auto stmt = db->prepare("INSERT INTO u VALUES (?1)");
             if (!stmt) return stmt.error();
             stmt->bind(1, "a");
             return failure_of(stmt->run());
         },
         "数据重复：同样的记录已经存在", "UNIQUE constraint failed: u.k"},
        {"a reference to a row that is not there",
         [](const testkit::TempDir& dir) {
             auto db = Database::open(dir / "fk.sqlite");
             if (!db) return db.error();
             (void)db->exec("CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE c (pid INTEGER REFERENCES p(id))");
             return failure_of(db->exec("INSERT INTO c VALUES (42)"));
         },
         "数据关联不成立：引用的记录不存在，或仍被其他记录引用", "FOREIGN KEY constraint failed"},
        {"an empty required column",
         [](const testkit::TempDir& dir) {
             auto db = Database::open(dir / "nn.sqlite");
             if (!db) return db.error();
             (void)db->exec("CREATE TABLE n (v TEXT NOT NULL)");
             return failure_of(db->exec("INSERT INTO n VALUES (NULL)"));
         },
         "缺少必填的数据", "NOT NULL constraint failed: n.v"},
        {"a value its check refuses",
         [](const testkit::TempDir& dir) {
             auto db = Database::open(dir / "ck.sqlite");
             if (!db) return db.error();
             (void)db->exec("CREATE TABLE k (v INTEGER CHECK (v >= 0))");
             return failure_of(db->exec("INSERT INTO k VALUES (-1)"));
         },
         "数据不符合数据库的取值规则", "CHECK constraint failed: v >= 0"},
        {"a table the database lacks",
         [](const testkit::TempDir& dir) {
             make_database(dir / "old.sqlite");
             auto db = Database::open(dir / "old.sqlite");
             if (!db) return db.error();
             // The missing table is found while the statement is compiled, so prepare fails and no
             // step is needed.
             return failure_of(db->prepare("SELECT type_id FROM skills"));
         },
         "数据库的结构与程序预期的不符", "no such table: skills"},
        {"a parameter the statement does not have",
         [](const testkit::TempDir& dir) {
             auto db = Database::open(dir / "p.sqlite");
             if (!db) return db.error();
             auto stmt = db->prepare("SELECT ?1");
             if (!stmt) return stmt.error();
             // The statement has only parameter 1, so index 2 is out of range. The error is not
             // read here but is expected from the next step.
             stmt->bind(2, std::int64_t{1});
             return failure_of(stmt->step());
         },
         "数据库语句的参数序号越界", "column index out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps files and damage from reaching the next one.
        testkit::TempDir dir;
        EXPECT_EQ(c.fail(dir), c.text + "\n详情：" + c.detail);
    }
}
