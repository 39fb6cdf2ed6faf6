/*
 * Tests audit::audit, which writes an audit_log entry through the repositories and logs an info
 * record in the audit scope. When the database is closed, the data layer is null or the table is
 * gone, it logs a warning, still logs the action and does not throw. It also checks that uuidV4
 * gives well-formed and distinct ids.
 */
#include "TestSupport.h"

#include "audit/Audit.h"
#include "base/Uuid.h"
#include "database/Repositories.h"
#include "logging/Logger.h"
#include "support/MigratedDatabase.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace halvern;
using database::Repositories;

namespace {

// Lowercase hex in 8-4-4-4-12 groups, with version digit 4 and the variant digit one of 8, 9, a or
// b.
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

std::vector<logging::LogRecord> auditRecords()
{
    std::vector<logging::LogRecord> found;
    for (const auto& record : logging::LogRegistry::instance().recent())
        if (record.scope == "audit")
            found.push_back(record);
    return found;
}

class Audit : public ::testing::Test {
protected:
    // Cleared so that auditRecords sees only the records the test itself caused.
    void SetUp() override { logging::LogRegistry::instance().clear(); }

    halvern::test::MigratedDatabase db {*Timestamp::parse("2026-03-02T09:15:00Z")};
    ManualClock& clock = db.clock;
    Repositories* data = &db.repositories();
    database::Database* raw = &db.database();
};

} // namespace

TEST_F(Audit, RecordsTheEntryAndLogsItWithItsMetadata)
{
    // The context gives actor, entity type, entity id and metadata, in that order.
    audit::audit(data, "claim.submitted",
        {"usr-dana", "PROGRESS_CLAIM", "clm-7", Json {{"from", "draft"}, {"to", "submitted"}}});
    // A second's advance gives the later entry a distinct stamp, so the newest-first order is
    // fixed.
    clock.advance(std::chrono::seconds(1));
    audit::audit(data, "app.started");

    auto entries = data->audit.list(database::PageRequest::first(2)).value().items;
    ASSERT_EQ(entries.size(), 2u);
    // Newest first, each stamped by the data layer's clock.
    const auto& started = entries[0];
    const auto& claim = entries[1];
    EXPECT_TRUE(std::regex_match(claim.id, kUuidV4)) << claim.id;
    EXPECT_EQ(claim.actor, "usr-dana");
    EXPECT_EQ(claim.entityType, "PROGRESS_CLAIM");
    EXPECT_EQ(claim.entityId, "clm-7");
    // Metadata is stored as compact JSON text.
    EXPECT_EQ(claim.metadata, R"({"from":"draft","to":"submitted"})");
    EXPECT_EQ(claim.createdAt, "2026-03-02T09:15:00.000Z");
    EXPECT_EQ(started.createdAt, "2026-03-02T09:15:01.000Z");
    // An entry with no actor is recorded as "system" and leaves its entity type and metadata
    // unset.
    EXPECT_EQ(started.actor, "system");
    EXPECT_FALSE(started.entityType.has_value());
    EXPECT_FALSE(started.metadata.has_value());

    auto logged = auditRecords();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].level, logging::Level::Info);
    EXPECT_EQ(logged[0].msg, "claim.submitted");
    // The logged data merges the actor, the entity id under "entity" and each metadata field.
    EXPECT_EQ(logging::toJson(logged[0])["data"].dump(),
        R"({"actor":"usr-dana","entity":"clm-7","from":"draft","to":"submitted"})");
    // With no entity the entity key is still present, as null.
    EXPECT_EQ(logged[1].data.dump(), R"({"actor":"system","entity":null})");
}

TEST_F(Audit, AnUnusableDatabaseOnlyWarnsAndTheCallerGoesOn)
{
    struct Case {
        const char* name;
        std::function<Repositories*()> prepare;
        const char* error;
    };
    const Case cases[] = {
        {"closed database", [&] { data->close(); return data; }, "the database is closed"},
        {"no data layer", [] { return static_cast<Repositories*>(nullptr); }, "the data layer is not available"},
    };
    for (const auto& c : cases) {
        logging::LogRegistry::instance().clear();
        Repositories* repositories = c.prepare();
        // No actor and null metadata; only the failure path is under test here.
        EXPECT_NO_THROW(audit::audit(repositories, "settings.updated", {std::nullopt, "settings", "general", nullptr}))
            << c.name;
        auto logged = auditRecords();
        // Two records: the warning about the failed append, then the action itself.
        ASSERT_EQ(logged.size(), 2u) << c.name;
        EXPECT_EQ(logged[0].level, logging::Level::Warn);
        EXPECT_EQ(logged[0].msg, "audit append failed");
        EXPECT_EQ(logged[0].data, (Json {{"action", "settings.updated"}, {"error", c.error}})) << c.name;
        EXPECT_EQ(logged[1].level, logging::Level::Info) << "the action is logged all the same";
        EXPECT_EQ(logged[1].msg, "settings.updated");
    }
}

TEST_F(Audit, AStatementFailureIsReportedWithTheDatabaseError)
{
    // With the table dropped the append fails at the statement, and the database's own error text
    // is carried into the warning.
    ASSERT_TRUE(raw->execute("DROP TABLE audit_log").ok());
    audit::audit(data, "entity.rfi.created");
    auto logged = auditRecords();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].msg, "audit append failed");
    EXPECT_NE(logged[0].data["error"].get<std::string>().find("no such table: audit_log"), std::string::npos)
        << logged[0].data.dump();
}

TEST(Uuid, VersionFourAndDistinct)
{
    std::set<std::string> seen;
    // Each of the 2000 ids must match the pattern, and the set must end up holding all 2000, none
    // repeated.
    for (int i = 0; i < 2000; ++i) {
        auto id = uuidV4();
        ASSERT_TRUE(std::regex_match(id, kUuidV4)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000u);
}
