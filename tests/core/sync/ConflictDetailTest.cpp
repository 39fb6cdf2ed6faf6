/*
 * Tests how a sync conflict is described from what this device holds: the record's name, the
 * person who made the change and the device it came from. SetUp stores a signed-in user, one task,
 * one project, a colleague and two devices. Each query goes through read, which hands the
 * fixture's repositories, the record kinds and the auth state to readConflictDetail. A table of
 * cases compares each detail's JSON with the expected one, and a second test checks that an
 * unknown kind is refused.
 */
#include "core/workspace/WorkspaceFixture.h"
#include "identity/AuthState.h"
#include "sync/ConflictDetail.h"

#include <gtest/gtest.h>

using namespace halvern;

namespace conflict_detail_test {

// The fixture's workspace with a signed-in Ada on it, one stored task, one
// project, a colleague this device has met and two known devices.
struct ConflictDetailFixture : ::testing::Test {
    void SetUp() override
    {
        auth.status = identity::AuthStatus::SignedIn;
        auth.session = identity::AuthSession {};
        // The fields are id, email, name and roles; a query naming "user-ada" expects "Ada Mason"
        // with the signed-in flag true.
        auth.session->user = {"user-ada", "ada@example.org", "Ada Mason", {"admin"}};
        auth.session->tenantId = "org-example";

        // The task's stored name has to win over the "Renamed on the platform" copies passed in
        // the first case.
        f.save(f.input("TASK", "Order roof trusses", {{"status", "open"}}, "task-1"));
        ASSERT_TRUE(f.projects.save(Json {{"id", "prj-1"}, {"name", "Harbour Road depot"}, {"status", "active"}}));

        // Only "user-ben" is stored, so "user-zed" in later cases is left unnamed.
        database::User colleague;
        colleague.id = "user-ben";
        colleague.email = "ben@example.org";
        colleague.name = "Ben Ortiz";
        colleague.updatedAt = "2026-03-01T00:00:00.000Z";
        ASSERT_TRUE(f.db->identity.upsertUser(colleague));

        // "dev-gone" is never registered, so it resolves to no device name.
        for (auto [id, name] : {std::pair {"dev-site", "Site iPad"}, std::pair {"dev-office", "Office laptop"}}) {
            database::DeviceRegistration device;
            device.id = id;
            device.name = name;
            device.platform = "linux";
            device.registeredAt = "2026-03-01T00:00:00.000Z";
            ASSERT_TRUE(f.db->devices.upsert(device));
        }
    }

    Result<sync::ConflictDetail> read(sync::ConflictDetailQuery query)
    {
        return sync::readConflictDetail(f.db.repositories(), app::recordKinds(), auth, query);
    }

    test::WorkspaceFixture f;
    identity::AuthStateValue auth;
};

} // namespace conflict_detail_test

using namespace conflict_detail_test;

TEST_F(ConflictDetailFixture, NamesTheRecordThePersonAndTheDeviceFromWhatThisDeviceHolds)
{
    struct Case {
        const char* what;
        sync::ConflictDetailQuery query;
        sync::ConflictDetail expected;
    };
    const Json renamed {{"name", "Renamed on the platform"}};
    // Query fields are kind, record id, user id, device id, this device's copy and the platform's
    // copy; an expected detail holds the name, the person, the signed-in flag and the device.
    const Case cases[] = {
        {"a stored record keeps its stored name over the copies; the signed-in user is named as such",
            {"task", "task-1", "user-ada", "dev-site", renamed, renamed}, {"Order roof trusses", "Ada Mason", true, "Site iPad"}},
        {"either key form of the kind; a colleague met before; another known device",
            {"TASK", "task-1", "user-ben", "dev-office", nullptr, nullptr}, {"Order roof trusses", "Ben Ortiz", false, "Office laptop"}},
        {"a project is read from its own table",
            {"project", "prj-1", "user-ben", "", nullptr, nullptr}, {"Harbour Road depot", "Ben Ortiz", false, std::nullopt}},
        {"a record not stored here takes the platform's title, in its data",
            {"RFI", "rfi-9", "user-zed", "dev-gone", Json {{"data", {{"title", "Local title"}}}},
                Json {{"data", {{"title", "Slab set-out"}}}}},
            {"Slab set-out", std::nullopt, false, std::nullopt}},
        {"else this device's copy; nothing names a stranger or an unknown device",
            {"RFI", "rfi-9", "user-zed", "dev-gone", Json {{"name", "RFI-0007"}}, Json {{"data", {{"title", ""}}}}},
            {"RFI-0007", std::nullopt, false, std::nullopt}},
        {"nothing at all", {"RFI", "rfi-9", "", "", nullptr, nullptr}, {std::nullopt, std::nullopt, false, std::nullopt}},
    };
    for (const auto& c : cases) {
        auto detail = read(c.query);
        // An assert rather than an expect, because a failed read has no detail to compare.
        ASSERT_TRUE(detail) << c.what << ": " << detail.error().message;
        EXPECT_EQ(detail->toJson(), c.expected.toJson()) << c.what;
    }
}

TEST_F(ConflictDetailFixture, RefusesAKindThatIsNotARecord)
{
    // User, device and copies are all empty, so only the kind can cause the refusal.
    auto refused = read({"not_a_kind", "x", "", "", nullptr, nullptr});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidArgument);
}
