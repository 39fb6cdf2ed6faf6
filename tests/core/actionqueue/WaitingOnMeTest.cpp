/*
 * Exercises the queue of items waiting on the signed-in user over a migrated database. Records are
 * written through the sync write path with update times measured back from one fixed now, then
 * gathered for a session and checked for which items appear, their urgency, age, text and order.
 * SetUp stores the one project whose name items carry. Each test builds entities with record,
 * writes them with store and reads the result through gather. Sessions come either from signedIn
 * with a chosen permission set or from sessionFrom over an authentication state. The last test
 * shows that the separate submission source is best effort while the entity data is required.
 */
#include "TestSupport.h"

#include "actionqueue/ActionQueueModule.h"
#include "actionqueue/WaitingOnMe.h"
#include "identity/AuthState.h"
#include "base/Time.h"
#include "database/Repositories.h"
#include "logging/Logger.h"
#include "support/MigratedDatabase.h"
#include "support/RepositoryWriteKey.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::actionqueue;
using database::ModuleEntity;
using permissions::Permission;
using permissions::PermissionSet;

// Named rather than anonymous: every test file shares one unity build.
namespace waiting_on_me_test {

// Every permission the queue looks at.
const PermissionSet kApprover {Permission::CAN_MANAGE_CLAIMS, Permission::CAN_APPROVE_EOT,
    Permission::CAN_MANAGE_VARIATIONS, Permission::CAN_MANAGE_CONTRACTS, Permission::CAN_MANAGE_PURCHASE_ORDERS,
    Permission::CAN_MANAGE_DEFECTS, Permission::CAN_APPROVE_TIMESHEETS};

// The queue over a real halvern.db file, with records written as the sync
// engine writes them so that their update times are exactly the test's.
class WaitingOnMeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database::Project project;
        project.id = "proj-riverside";
        project.orgId = "org-example";
        project.name = "Riverside Apartments";
        project.updatedAt = now.toString();
        // Items copy this project's name into projectName; an entity whose projectId is reset
        // shows an empty name instead, as the invoice submission case expects.
        ASSERT_TRUE(data->projects.upsertFromSync(test::RepositoryWriteKey::key(), project).ok());
    }

    // A record of the given type, last changed `age` before now.
    ModuleEntity record(std::string type, std::string entityId, std::string name, Json fields,
        std::chrono::milliseconds age = std::chrono::hours(1), bool deleted = false)
    {
        // The same entityId always yields the same local id, so storing a record again with the
        // same entityId writes the same row; the defect test relies on this to retire each case.
        ModuleEntity entity;
        entity.id = "local-" + entityId;
        entity.entityType = std::move(type);
        entity.entityId = std::move(entityId);
        entity.organizationId = "org-example";
        entity.projectId = "proj-riverside";
        entity.name = std::move(name);
        entity.data = std::move(fields);
        // Both stamps are now minus age, so the age given here is what the queue turns into
        // ageDays: days(10) gives 10, and the default hour gives 0.
        entity.createdAt = now.plus(-age).toString();
        entity.updatedAt = now.plus(-age).toString();
        entity.deleted = deleted;
        return entity;
    }

    void store(const ModuleEntity& entity)
    {
        auto stored = data->entities.upsertFromSync(test::RepositoryWriteKey::key(), entity);
        // The repository's message is streamed so a rejected write says why, not just that it
        // failed.
        ASSERT_TRUE(stored.ok()) << stored.error().message;
    }

    // Throws instead of returning so a failed gather can never hand back an unset value; gtest
    // reports the uncaught exception as a test failure.
    WaitingOnMe gather(const SessionInfo& session, const SubmissionSource& submissions = {})
    {
        // The fixture's fixed now is passed in, so ages are measured against the same instant the
        // records were stamped from.
        auto result = waitingOnMe(*data, session, submissions, now);
        if (!result.ok())
            throw std::runtime_error(result.error().message);
        return std::move(result.value());
    }

    // Static so that capture-free lambdas, such as the session source given to ActionQueue, can
    // call it.
    static SessionInfo signedIn(PermissionSet permissions)
    {
        return SessionInfo {"user-dana", "Dana Whitlock", permissions};
    }

    // Keeps the result's order, so comparing these lists checks the ranking as well as membership.
    static std::vector<std::string> entityIds(const WaitingOnMe& result)
    {
        std::vector<std::string> ids;
        for (const auto& item : result.items)
            ids.push_back(item.entityId);
        return ids;
    }

    // Declaration order matters: now must exist before db is built from it, and clock and data
    // bind to db only after db is constructed.
    Timestamp now = *Timestamp::parse("2026-03-20T12:00:00Z");
    test::MigratedDatabase db {now};
    ManualClock& clock = db.clock;
    database::Repositories* data = &db.repositories();
};

} // namespace waiting_on_me_test

using namespace waiting_on_me_test;
using std::chrono::days;
using std::chrono::hours;

// Urgency is a per-kind weight plus whole days of age: the 10-day claim scores 50 (weight 40) and
// the 30-day purchase order scores 45 (weight 15), so the younger claim still ranks first.
TEST_F(WaitingOnMeTest, OlderLowerWeightItemsRankByWeightPlusWholeDaysOfAge)
{
    store(record("PROGRESS_CLAIM", "CLM-0001", "CLM-0001",
        {{"status", "submitted"}, {"client", "Harbour Homes"}, {"submittedAt", "2026-03-10T08:15:00.000Z"}},
        days(10)));
    store(record("PURCHASE_ORDER", "PO-0007", "Framing timber", {{"status", "draft"}, {"supplier", "Coastal Timber"}},
        days(30)));
    // Neither a draft claim nor a deleted one waits on anyone.
    store(record("PROGRESS_CLAIM", "CLM-0002", "CLM-0002", {{"status", "draft"}}, days(40)));
    // The trailing true marks the record deleted.
    store(record("PROGRESS_CLAIM", "CLM-0003", "CLM-0003", {{"status", "submitted"}}, days(40), true));

    WaitingOnMe result = gather(signedIn(kApprover));
    ASSERT_EQ(entityIds(result), (std::vector<std::string> {"CLM-0001", "PO-0007"}));
    EXPECT_EQ(result.items[0].urgency, 50);
    EXPECT_EQ(result.items[1].urgency, 45);
    // The label joins the name with the kind's action, and the detail joins the client with only
    // the date part of submittedAt.
    EXPECT_EQ(result.items[0].toJson(),
        (Json {{"kind", "claim"}, {"label", "CLM-0001 — certify claim"},
            {"detail", "Harbour Homes · submitted 2026-03-10"}, {"urgency", 50}, {"ageDays", 10},
            {"entityId", "CLM-0001"}, {"link", "/commercial/claims"}, {"projectName", "Riverside Apartments"}}));
    Json json = result.toJson();
    EXPECT_EQ(json["total"], 2);
    // Every kind is present in byKind, including the ones with no items, which count 0.
    EXPECT_EQ(json["byKind"],
        (Json {{"claim", 1}, {"eot", 0}, {"invoice_submission", 0}, {"variation", 0}, {"contract_signature", 0},
            {"purchase_order", 1}, {"defect", 0}, {"timesheet", 0}}));
}

// Timesheets weigh 10, so each urgency is 10 plus the expected age.
TEST_F(WaitingOnMeTest, AgeIsWholeDaysNeverBelowZeroAndAnUnreadableTimeCountsAsNow)
{
    struct Case {
        const char* entityId;
        std::string updatedAt;
        std::int64_t ageDays;
    };
    // Ages floor to whole days: three days less an hour gives 2, exactly three days gives 3, and a
    // future stamp clamps to 0. Text that does not parse, an empty string and an impossible
    // calendar day all count as now. A bare date gives 5, and the +10:00 offset puts its time 26
    // hours back, which gives 1.
    const Case cases[] = {
        {"TS-1", now.plus(-days(3) + hours(1)).toString(), 2},
        {"TS-2", now.plus(-days(3)).toString(), 3},
        {"TS-3", now.plus(days(2)).toString(), 0},
        {"TS-4", "not a time", 0},
        {"TS-5", "", 0},
        {"TS-6", "2026-03-15", 5},
        {"TS-7", "2026-03-19T20:00:00+10:00", 1},
        {"TS-8", "2026-02-30T00:00:00Z", 0},
    };
    for (const auto& c : cases) {
        auto entity = record("TIMESHEET", c.entityId, c.entityId, {{"status", "submitted"}});
        // Overrides the stamp record derived from the default hour with the case's raw text.
        entity.updatedAt = c.updatedAt;
        store(entity);
    }
    // Only the timesheet permission is held, so only the timesheets are gathered.
    WaitingOnMe result = gather(signedIn({Permission::CAN_APPROVE_TIMESHEETS}));
    // All eight are listed, so an unreadable stamp does not drop a record.
    ASSERT_EQ(result.items.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entityId);
        // Looked up by id because the ranking by urgency decides where each item lands.
        auto item = std::find_if(result.items.begin(), result.items.end(),
            [&](const ActionItem& candidate) { return candidate.entityId == c.entityId; });
        ASSERT_NE(item, result.items.end());
        EXPECT_EQ(item->ageDays, c.ageDays) << c.updatedAt;
        EXPECT_EQ(item->urgency, 10 + c.ageDays);
    }
}

TEST_F(WaitingOnMeTest, EveryKindShowsItsActionTextDetailAndLink)
{
    store(record("EOT_REQUEST", "EOT-3", "EOT-3", {{"status", "submitted"}, {"daysRequested", 12}}));
    store(record("VARIATION", "VAR-9", "VAR-9",
        {{"status", "pending_approval"},
            {"description", "Stormwater pit — relocate — clear the driveway crossover — per engineer's sketch"}}));
    store(record("CONTRACT", "HC-100", "HC-100", {{"status", "under_review"}}));
    // The two requests still sent or viewed are outstanding and the signed one is not, which gives
    // the "2 outstanding" detail for the contract under review.
    for (auto [id, status] : {std::pair {"SIG-1", "sent"}, {"SIG-2", "viewed"}, {"SIG-3", "signed"}})
        store(record("CONTRACT_SIGNATURE_REQUEST", id, id, {{"contractEntityId", "HC-100"}, {"status", status}}));
    // An executed contract and a draft one without outstanding requests wait on no one.
    store(record("CONTRACT", "HC-101", "HC-101", {{"status", "executed"}}));
    store(record("CONTRACT", "HC-102", "HC-102", {{"status", "draft"}}));
    // A request still sent against the executed contract does not list that contract.
    store(record("CONTRACT_SIGNATURE_REQUEST", "SIG-4", "SIG-4", {{"contractEntityId", "HC-101"}, {"status", "sent"}}));
    store(record("PURCHASE_ORDER", "PO-8", "PO-8", {{"status", "draft"}, {"supplierName", "Bayside Plumbing"}}));
    store(record("DEFECT", "DEF-4", "DEF-4",
        {{"status", "assigned"}, {"assignedTo", "user-dana"}, {"description", "Cracked tile in the ensuite"}}));
    // The employee and the date join into the detail.
    store(record("TIMESHEET", "TS-11", "TS-11",
        {{"status", "submitted"}, {"employee", "Sam Ng"}, {"date", "2026-03-18"}}));
    ModuleEntity submission = record("SUPPLIER_INVOICE", "SUB-INV-77", "SUB-INV-77",
        {{"status", "submitted"}, {"supplier", "Coastal Timber"}, {"invoiceNumber", "INV-77"}});
    // Without a project the submission's projectName comes out empty.
    submission.projectId.reset();
    // The source is a callable returning a Result of entities; it captures its own copy of the
    // submission.
    SubmissionSource submissions = [submission]() -> Result<std::vector<ModuleEntity>> {
        return std::vector<ModuleEntity> {submission};
    };

    WaitingOnMe result = gather(signedIn(kApprover), submissions);
    struct Expected {
        const char* kind;
        const char* label;
        const char* detail;
        const char* link;
        const char* projectName;
    };
    // Equally urgent items keep the order of the kinds.
    const Expected expected[] = {
        {"eot", "EOT-3 — decide EOT", "12d requested", "/schedule/delays", "Riverside Apartments"},
        {"invoice_submission", "SUB-INV-77 — review supplier invoice", "Coastal Timber · INV-77",
            "/commercial/invoices", ""},
        {"variation", "VAR-9 — approve variation", "Stormwater pit — relocate — clear the driveway crossover — p",
            "/commercial/variations", "Riverside Apartments"},
        {"contract_signature", "HC-100 — chase signature", "signature requested — 2 outstanding", "/commercial/contracts",
            "Riverside Apartments"},
        {"purchase_order", "PO-8 — issue PO", "Bayside Plumbing", "/procurement/orders", "Riverside Apartments"},
        {"defect", "DEF-4 — action defect", "Cracked tile in the ensuite", "/defects", "Riverside Apartments"},
        {"timesheet", "TS-11 — approve timesheet", "Sam Ng · 2026-03-18", "/timesheets", "Riverside Apartments"},
    };
    ASSERT_EQ(result.items.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].kind);
        Json item = result.items[i].toJson();
        EXPECT_EQ(item["kind"], expected[i].kind);
        EXPECT_EQ(item["label"], expected[i].label);
        EXPECT_EQ(item["detail"], expected[i].detail);
        EXPECT_EQ(item["link"], expected[i].link);
        EXPECT_EQ(item["projectName"], expected[i].projectName);
    }
}

TEST_F(WaitingOnMeTest, ItemsAppearOnlyForTheKindsTheUserHoldsThePermissionOf)
{
    store(record("TIMESHEET", "TS-1", "TS-1", {{"status", "submitted"}, {"workerName", "Marco Feeney"}}));
    store(record("PROGRESS_CLAIM", "CLM-1", "CLM-1", {{"status", "submitted"}}));

    // Drops only timesheet approval from the full set, so the claim remains and the timesheet
    // count falls to 0.
    WaitingOnMe withoutApproval = gather(signedIn(kApprover.without({Permission::CAN_APPROVE_TIMESHEETS})));
    EXPECT_EQ(entityIds(withoutApproval), std::vector<std::string> {"CLM-1"});
    EXPECT_EQ(withoutApproval.toJson()["byKind"]["timesheet"], 0);
    // With no client the kind name fills that slot, and with no submittedAt the date is empty,
    // leaving the trailing space.
    EXPECT_EQ(withoutApproval.items[0].detail, "claim · submitted ") << "a claim without client or stamp";

    // The session as the authentication state holds it.
    identity::AuthStateValue auth;
    auth.status = identity::AuthStatus::SignedIn;
    auth.session = identity::AuthSession {};
    auth.session->user.id = "user-marco";
    auth.session->user.name = "Marco Feeney";
    // A device holds records for a session that may view them offline, as
    // the lists read them.
    auth.permissions = permissions::PermissionSet::fromKeys({"CAN_VIEW", "CAN_SYNC_OFFLINE", "CAN_APPROVE_TIMESHEETS", "NOT_A_KEY"});
    // The session's user id and name are carried into the SessionInfo.
    SessionInfo supervisor = sessionFrom(auth);
    EXPECT_EQ(supervisor.userId, "user-marco");
    EXPECT_EQ(supervisor.userName, "Marco Feeney");
    // Only the timesheet lists, because this set lacks the claim permission.
    EXPECT_EQ(entityIds(gather(supervisor)), std::vector<std::string> {"TS-1"});

    // Signed out: no permissions, nothing to resolve.
    SessionInfo signedOut = sessionFrom(identity::AuthStateValue {});
    EXPECT_FALSE(signedOut.userId.has_value());
    EXPECT_EQ(gather(signedOut).total, 0);
}

TEST_F(WaitingOnMeTest, ADefectIsTheUsersWhenItNamesThemOrNoOneIsSignedIn)
{
    // Dana is signed in with id "user-dana" unless the case says no one is.
    struct Case {
        const char* name;
        bool signedIn;
        std::string userName;
        Json defect;
        bool listed;
    };
    const Json assigned = {{"status", "assigned"}};
    auto with = [&](Json fields) {
        Json defect = assigned;
        defect.update(fields);
        return defect;
    };
    // A defect in the assigned status lists for a session without a user whatever it names. With a
    // user it lists only when assignedTo holds the user's id or name, or assignee holds the id. An
    // assignee holding the name, another user, an empty name matched against an empty assignedTo,
    // or a status other than assigned does not list it.
    const Case cases[] = {
        {"no one signed in", false, "", with({{"assignedTo", "Someone Else"}}), true},
        {"assignedTo is the user's id", true, "Dana Whitlock", with({{"assignedTo", "user-dana"}}), true},
        {"assignee is the user's id", true, "Dana Whitlock", with({{"assignee", "user-dana"}}), true},
        {"assignedTo is the user's name", true, "Dana Whitlock", with({{"assignedTo", "Dana Whitlock"}}), true},
        {"assignee is the user's name", true, "Dana Whitlock", with({{"assignee", "Dana Whitlock"}}), false},
        {"someone else", true, "Dana Whitlock", with({{"assignedTo", "user-marco"}, {"assignee", "user-marco"}}),
            false},
        {"no one, to a user without a name", true, "", with({{"assignedTo", ""}}), false},
        {"named but not assigned", true, "Dana Whitlock", {{"status", "open"}, {"assignedTo", "user-dana"}}, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Pre-increment numbers the defects from DEF-1 to DEF-8.
        std::string id = "DEF-" + std::to_string(++index);
        store(record("DEFECT", id, id, c.defect));
        // The user id is left out entirely for the signed-out case, while the permission stays the
        // same.
        SessionInfo session {c.signedIn ? std::optional<std::string>("user-dana") : std::nullopt, c.userName,
            {Permission::CAN_MANAGE_DEFECTS}};
        auto ids = entityIds(gather(session));
        EXPECT_EQ(std::find(ids.begin(), ids.end(), id) != ids.end(), c.listed);
        // Each case looks at its own defect only.
        auto entity = record("DEFECT", id, id, c.defect, hours(1), true);
        store(entity);
    }
}

TEST_F(WaitingOnMeTest, AFailingSubmissionQueueStillAnswersButAFailingDataLayerFails)
{
    // Cleared so that the warning search below sees only this test's records.
    logging::LogRegistry::instance().clear();
    store(record("PROGRESS_CLAIM", "CLM-1", "CLM-1", {{"status", "submitted"}, {"client", "Harbour Homes"}}));
    SubmissionSource failing = []() -> Result<std::vector<ModuleEntity>> {
        return Error::failed("supplier portal store unreadable");
    };
    // The failing submission source does not fail the gather; the claim from the entities still
    // comes back.
    WaitingOnMe result = gather(signedIn(kApprover), failing);
    EXPECT_EQ(entityIds(result), std::vector<std::string> {"CLM-1"});
    bool warned = false;
    // The warning is identified by its level and by the source's message carried in its data under
    // "error".
    for (const auto& entry : logging::LogRegistry::instance().recent())
        warned |= entry.level == logging::Level::Warn && entry.data.is_object()
            && entry.data.value("error", "") == "supplier portal store unreadable";
    EXPECT_TRUE(warned) << "the unreadable submission queue was not logged";

    // Through the queue the command answers from.
    ActionQueue queue([this]() -> Result<database::Repositories*> { return data; }, clock);
    queue.setSessionSource([] { return signedIn(kApprover); });
    queue.setSubmissionSource(failing);
    auto answer = queue.waitingOnMe();
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer->toJson()["total"], 1);
    EXPECT_EQ(answer->toJson()["items"][0]["label"], "CLM-1 — certify claim");

    // The entities are not best effort: without them the answer would be wrong, not short.
    data->close();
    auto closed = waitingOnMe(*data, signedIn(kApprover), failing, now);
    ASSERT_FALSE(closed.ok());
    EXPECT_FALSE(queue.waitingOnMe().ok());
}
