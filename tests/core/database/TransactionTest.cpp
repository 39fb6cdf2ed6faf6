/*
 * Checks nested transaction scopes on one database connection, using a second connection on the
 * same file that sees only committed rows. The fixture creates the table through the writer before
 * it opens the reader, so both connections find the schema. Each test opens scopes with begin(),
 * writes through the writer, then commits or rolls back. It then compares the rows each connection
 * returns and the writer's transaction depth. A scope left without commit or rollback is expected
 * to roll back when it goes out of scope.
 */
#include "TestSupport.h"

#include "database/Database.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::database;

// Named rather than anonymous: every test file shares one unity build.
namespace transaction_test {

// A database file with a table of written words, and a second connection to
// the same file that sees only what has been committed.
class TransactionScope : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The writer opens first and creates the table, so the reader opened afterwards finds the
        // schema already in the file.
        writer = open();
        ASSERT_TRUE(writer->executeScript("CREATE TABLE words (word TEXT NOT NULL)").ok());
        reader = open();
    }

    // Throws rather than asserting because ASSERT_* can only return from void functions; a failure
    // to open stops the test with the error message.
    std::unique_ptr<Database> open()
    {
        auto opened = Database::open(dir / "scopes.db");
        if (!opened)
            throw std::runtime_error(opened.error().message);
        return std::move(opened.value());
    }

    // A failed ASSERT_TRUE here returns only from this helper, not from the calling test, which
    // keeps running.
    void write(const std::string& word) { ASSERT_TRUE(writer->execute("INSERT INTO words VALUES (?)", {word}).ok()); }

    // Orders by rowid so tests compare exact insertion sequences; a failed query throws rather
    // than returning a partial list.
    static std::vector<std::string> words(Database& db)
    {
        auto rows = db.select("SELECT word FROM words ORDER BY rowid");
        if (!rows)
            throw std::runtime_error(rows.error().message);
        std::vector<std::string> list;
        for (const auto& row : *rows)
            list.push_back(row["word"].get<std::string>());
        return list;
    }

    halvern::test::TempDir dir;
    std::unique_ptr<Database> writer;
    std::unique_ptr<Database> reader;
};

} // namespace transaction_test

using namespace transaction_test;

TEST_F(TransactionScope, NestedScopesCommitOrRollBackTheirOwnPart)
{
    struct Case {
        bool commitInner;
        bool commitOuter;
        std::vector<std::string> kept;
    };
    // Only a committed outer scope keeps anything. A rolled-back inner scope drops just "inner",
    // while a rolled-back outer scope drops all three rows, even an inner part that committed.
    const Case cases[] = {
        {true, true, {"before", "inner", "after"}},
        {false, true, {"before", "after"}},
        {true, false, {}},
        {false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("inner ") + (c.commitInner ? "commits" : "rolls back") + ", outer "
            + (c.commitOuter ? "commits" : "rolls back"));
        // Empties the table outside any scope so each case starts from nothing.
        ASSERT_TRUE(writer->execute("DELETE FROM words").ok());
        {
            // The outer scope is level 1 and the inner level 2; depth returns to 1 when the inner
            // block closes, whether or not it committed.
            auto outer = writer->begin();
            ASSERT_TRUE(outer.ok()) << outer.error().message;
            EXPECT_EQ(outer->level(), 1);
            write("before");
            {
                auto inner = writer->begin();
                ASSERT_TRUE(inner.ok()) << inner.error().message;
                EXPECT_EQ(inner->level(), 2);
                EXPECT_EQ(writer->transactionDepth(), 2);
                write("inner");
                if (c.commitInner)
                    ASSERT_TRUE(inner->commit().ok());
            }
            EXPECT_EQ(writer->transactionDepth(), 1);
            write("after");
            // Even after the inner commit the reader sees nothing, because that commit only folds
            // into the still-open outer transaction.
            EXPECT_TRUE(words(*reader).empty()) << "another connection sees nothing before the commit";
            if (c.commitOuter)
                ASSERT_TRUE(outer->commit().ok());
        }
        // Leaving the block without a commit rolls back, so depth is 0 in all four cases.
        EXPECT_EQ(writer->transactionDepth(), 0);
        EXPECT_EQ(words(*writer), c.kept);
        EXPECT_EQ(words(*reader), c.kept) << "another connection sees exactly what was committed";
    }
}

TEST_F(TransactionScope, AFailureInsideTheInnerScopeKeepsTheOuterWrites)
{
    {
        auto outer = writer->begin();
        ASSERT_TRUE(outer.ok());
        write("kept");
        {
            auto inner = writer->begin();
            ASSERT_TRUE(inner.ok());
            write("undone");
            // A statement that fails half-way through the inner work.
            auto failed = writer->execute("INSERT INTO words VALUES (NULL)");
            // The NOT NULL column rejects the row, but the failure does not end the inner scope on
            // its own, so the scope is rolled back explicitly.
            ASSERT_FALSE(failed.ok());
            EXPECT_NE(failed.error().message.find("NOT NULL"), std::string::npos) << failed.error().message;
            ASSERT_TRUE(inner->rollback().ok());
            // After rollback the scope is finished; a second end call fails with the
            // "database.transaction" reason.
            EXPECT_EQ(inner->commit().error().reason, "database.transaction") << "a scope ends once";
        }
        {
            // A third level, opened after the second ended, nests under the first again.
            auto again = writer->begin();
            ASSERT_TRUE(again.ok());
            // Level counts the scopes currently open, so a scope begun after the inner one ended
            // gets level 2 again, not 3.
            EXPECT_EQ(again->level(), 2);
            write("second try");
            ASSERT_TRUE(again->commit().ok());
        }
        ASSERT_TRUE(outer->commit().ok());
    }
    // Only the outer write and the retried inner write survive; "undone" went with the rolled-back
    // inner scope.
    EXPECT_EQ(words(*reader), (std::vector<std::string> {"kept", "second try"}));
}

TEST_F(TransactionScope, ScopesCloseInOrderAndAFailedCommitIsReported)
{
    {
        auto outer = writer->begin();
        auto inner = writer->begin();
        ASSERT_TRUE(outer.ok() && inner.ok());
        // Scopes must close innermost first. The early commit fails and leaves both scopes open,
        // so the next write still lands inside them.
        auto early = outer->commit();
        ASSERT_FALSE(early.ok()) << "the outer scope cannot commit while the inner one is open";
        EXPECT_EQ(early.error().reason, "database.transaction");
        write("lost with the outer scope");
        // Rolling the outer scope back also ends the inner one.
        ASSERT_TRUE(outer->rollback().ok());
        EXPECT_EQ(writer->transactionDepth(), 0);
        // The outer rollback already ended the inner scope, so its commit fails.
        EXPECT_FALSE(inner->commit().ok());
    }
    EXPECT_TRUE(words(*reader).empty());

    // A deferred constraint is checked at COMMIT: the commit fails, says
    // why, and the scope's writes are rolled back when it ends.
    ASSERT_TRUE(writer->executeScript("PRAGMA foreign_keys = ON; CREATE TABLE parents (id TEXT PRIMARY KEY); "
                                      "CREATE TABLE children (parent TEXT REFERENCES parents (id) "
                                      "DEFERRABLE INITIALLY DEFERRED)")
                    .ok());
    {
        auto scope = writer->begin();
        ASSERT_TRUE(scope.ok());
        write("orphaned");
        ASSERT_TRUE(writer->execute("INSERT INTO children VALUES ('nobody')").ok());
        // The deferred foreign key is checked only at commit. The commit fails with a reason and
        // the constraint message, yet depth stays 1.
        auto committed = scope->commit();
        ASSERT_FALSE(committed.ok());
        EXPECT_EQ(committed.error().reason, "database.transaction");
        EXPECT_NE(committed.error().message.find("FOREIGN KEY constraint failed"), std::string::npos)
            << committed.error().message;
        EXPECT_EQ(writer->transactionDepth(), 1) << "the transaction stays open until its scope ends";
    }
    // Ending the scope rolls back both the word and the orphaned child row.
    EXPECT_EQ(writer->transactionDepth(), 0);
    EXPECT_TRUE(words(*writer).empty());
    EXPECT_TRUE(writer->select("SELECT * FROM children").value().empty());

    // The connection is usable afterwards.
    auto next = writer->begin();
    ASSERT_TRUE(next.ok()) << next.error().message;
    write("fine");
    ASSERT_TRUE(next->commit().ok());
    EXPECT_EQ(words(*reader), std::vector<std::string> {"fine"});
}
