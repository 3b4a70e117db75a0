/*
 * Runs the SQLite wrapper against a real database file: values bound to prepared statements are
 * read back, failures must arrive as Error, and a write lasts only if its transaction commits. The
 * tests create their own tables in a file inside a temporary folder, so they share no rows.
 * Parameters are numbered from 1 and result columns from 0, and a statement is reset before it is
 * bound and run again.
 */
#include "sqlite/connection.hpp"
#include "temp_dir.hpp"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvex::sqlite {
namespace {

class ConnectionTest : public ::testing::Test {
protected:
    std::string file() const { return (dir_.path() / "test.db").string(); }

    test::TempDir dir_;
};

TEST_F(ConnectionTest, ValuesComeBackAsTheyWentIn) {
    Connection db(file(), 0);
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, x REAL, s TEXT, b BLOB)");
    const std::vector<std::uint8_t> bytes{0, 1, 0xff};
    auto insert = db.prepare("INSERT INTO t(n, x, s, b) VALUES(?1, ?2, ?3, ?4)");
    // A text with a NUL inside and Vietnamese letters, and a blob with NULs.
    insert.bind(1, std::int64_t{1} << 40)
        .bind(2, 0.25)
        .bind(3, std::string("a\0Đ", 4))
        .bind_blob(4, bytes)
        .run();
    EXPECT_EQ(db.last_insert_rowid(), 1);
    insert.reset();
    // Absent values are NULL; empty bytes are an empty blob, not NULL.
    insert.bind(1, std::optional<std::int64_t>())
        .bind(2, 0.0)
        .bind(3, std::optional<std::string>())
        .bind_blob(4, {})
        .run();
    EXPECT_EQ(db.changes(), 1);

    auto rows = db.prepare("SELECT n, x, s, b, b IS NULL FROM t ORDER BY id");
    ASSERT_TRUE(rows.step());
    // 2^40 needs more than 32 bits; cut down to 32 it would read back as 0.
    EXPECT_EQ(rows.column_optional_int64(0), std::int64_t{1} << 40);
    EXPECT_EQ(rows.column_double(1), 0.25);
    // The explicit length 4 counts 'a', the NUL and the two UTF-8 bytes of Đ; without it the
    // string would end at the NUL.
    EXPECT_EQ(rows.column_text(2), std::string("a\0Đ", 4));
    EXPECT_EQ(rows.column_blob(3), bytes);
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.column_optional_int64(0), std::nullopt);
    EXPECT_EQ(rows.column_optional_text(2), std::nullopt);
    EXPECT_TRUE(rows.column_blob(3).empty());
    // The query asks SQLite itself for b IS NULL, because an empty vector alone does not tell an
    // empty blob from NULL.
    EXPECT_EQ(rows.column_int64(4), 0);
    EXPECT_FALSE(rows.step());
}

TEST_F(ConnectionTest, EveryFailureIsThrownWithSqlitesCode) {
    Connection db(file(), 0);
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY)");
    auto insert = db.prepare("INSERT INTO t(id) VALUES(?1)");
    // A value for a parameter the statement does not have is never dropped silently.
    EXPECT_THROW(insert.bind(2, 5), Error);
    insert.bind(1, 5).run();
    insert.reset();
    insert.bind(1, 5);
    try {
        insert.run();
        FAIL() << "a duplicate key was stored";
    } catch (const Error& e) {
        // The low byte is the primary result code, so the check also holds for extended codes:
        // 1555 (primary key constraint) & 0xff is 19.
        EXPECT_EQ(e.code() & 0xff, 19) << e.what(); // SQLITE_CONSTRAINT
    }
    EXPECT_THROW(db.prepare("SELECT nothing FROM nowhere"), Error);
    EXPECT_THROW(db.exec("NOT SQL"), Error);
    // SQLite creates a missing file but not a missing folder, so this open has to fail.
    EXPECT_THROW(Connection((dir_.path() / "missing" / "test.db").string(), 0), Error);
}

TEST_F(ConnectionTest, AMovedConnectionKeepsItsStatementsAndOnlyACommitKeepsWrites) {
    Connection first(file(), 0);
    first.exec("CREATE TABLE t(id INTEGER PRIMARY KEY)");
    // Prepared before the move and stepped only after it, so the statement must not depend on the
    // address of the moved-from object.
    auto count = first.prepare("SELECT COUNT(*) FROM t");
    Connection db(std::move(first));
    {
        // Leaves its scope without commit(), which rolls row 1 back.
        Transaction dropped(db);
        db.exec("INSERT INTO t(id) VALUES(1)");
    }
    {
        Transaction kept(db);
        db.exec("INSERT INTO t(id) VALUES(2)");
        kept.commit();
    }
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.column_int64(0), 1);
    // Another connection sees only the committed row.
    Connection other(file(), 0);
    // Reading the id, not just a count, shows that the surviving row is the committed one.
    auto ids = other.prepare("SELECT id FROM t");
    ASSERT_TRUE(ids.step());
    EXPECT_EQ(ids.column_int64(0), 2);
    EXPECT_FALSE(ids.step());
}

} // namespace
} // namespace halvex::sqlite
