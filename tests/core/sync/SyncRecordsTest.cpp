/*
 * Checks the JSON readers and writers of the sync wire records. Each platform record read with
 * fromJson must write the same JSON back through toJson. Missing or mistyped fields are refused
 * with InvalidArgument and a message naming the field, and push results write their kind plus only
 * the fields they hold. roundTrip and errorOf wrap a record's fromJson so cases can compare whole
 * JSON values or error texts. kPulledOperation is a valid pulled operation that the refusal cases
 * change one field at a time.
 */
#include "sync/SyncRecords.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::sync;

namespace sync_records_test {

// A complete, valid pulled operation in wire form: the base that withField alters for each refusal
// case and the entry placed inside the page tests.
const char* const kPulledOperation =
    R"({"seq":41,"operation_id":"op-00000041","entity_type":"project","entity_id":"p-1","entity_version":4,)"
    R"("operation_type":"UPDATE","payload":{"name":"Harbour St"},"timestamp":"2026-12-13T09:30:00.000Z",)"
    R"("user_id":"u-2","device_id":"d-2"})";

// Parses with the record's reader and writes the value back.
template <typename T>
Json roundTrip(const Json& json)
{
    // On a parse failure the test is marked failed with the reader's message and null is returned,
    // so the comparison that follows fails too, but with the cause already logged.
    auto parsed = T::fromJson(json);
    if (!parsed) {
        ADD_FAILURE() << parsed.error().message;
        return nullptr;
    }
    return parsed->toJson();
}

// The error of a record's reader, or nothing when it reads the JSON.
template <typename T>
std::optional<Error> errorOf(const Json& json)
{
    // Every instantiation shares one signature, so errorOf<T> for different records can sit in the
    // same function-pointer field of the Other cases below.
    auto parsed = T::fromJson(json);
    if (parsed)
        return std::nullopt;
    return parsed.error();
}

} // namespace sync_records_test

using namespace sync_records_test;

TEST(SyncRecords, PlatformRecordsReadAndWriteTheirWireForm)
{
    const Json push = Json::parse(
        R"({"operation_id":"op-00000001","entity_type":"purchase_order","entity_id":"po-1","status":"CONFLICT",)"
        R"("server_version":5,"conflict_id":"c-1","conflict_level":"SUGGESTED_MERGE","reason":"stale","assigned_number":"PO-0042"})");
    // Equality of the whole value shows every optional field, the assigned number included, is
    // written back under its own key.
    EXPECT_EQ(roundTrip<ServerPushResultItem>(push), push);
    auto applied = ServerPushResultItem::fromJson(Json::parse(
        R"({"operation_id":"op-00000002","entity_type":"project","entity_id":"p","status":"APPLIED","server_version":2,"reason":null})"));
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->status, PushStatus::Applied);
    EXPECT_FALSE(applied->conflictId || applied->conflictLevel || applied->reason || applied->assignedNumber);

    const Json conflict = Json::parse(
        R"({"conflict_id":"c-1","organization_id":"org","entity_type":"project","entity_id":"p-1","level":"MANUAL_REVIEW",)"
        R"("local_version":3,"server_version":4,"local_payload":{"a":1},"server_payload":null,"field_differences":["a","b"],)"
        R"("changed_by_user_id":"u-2","changed_by_device_id":"d-2","status":"RESOLVED","resolution":"MERGED",)"
        R"("created_at":"2026-12-13T09:30:00.000Z","resolved_at":"2026-12-13T10:00:00Z","resolved_by":"u-1"})");
    // The round trip also keeps times without fractional seconds and a null server_payload exactly
    // as they were sent.
    EXPECT_EQ(roundTrip<ServerConflict>(conflict), conflict);

    const Json device = Json::parse(
        R"({"device_id":"d-1","organization_id":"org","user_id":"u-1","hostname":"site-laptop","device_name":"Site laptop",)"
        R"("trust_level":"BROWSER_ONLY","last_seen":"2026-12-13T09:30:00.000Z","last_sync":null,"os":"linux",)"
        R"("platform":"x86_64","desktop_version":"0.4.0","status":"SUSPENDED","requires_reauth":true})");
    // A null last_sync and a true flag both round-trip unchanged.
    EXPECT_EQ(roundTrip<ServerDevice>(device), device);

    const Json event = Json::parse(
        R"({"seq":9,"event_type":"push","organization_id":"org","user_id":"u-1","device_id":"d-1","entity_type":null,)"
        R"("entity_id":null,"details":{"count":3},"created_at":"2026-12-13T09:30:00.000Z"})");
    EXPECT_EQ(roundTrip<ServerSyncEvent>(event), event);

    const Json page = Json::parse(std::string(R"({"operations":[)") + kPulledOperation
                                  + R"(],"sync_token":"41","has_more":true,"granted_scopes":["TENANT:*","PROJECT:p-1"]})");
    EXPECT_EQ(roundTrip<PullResult>(page), page);
    // granted_scopes is optional: a page without it reads, and grantedScopes stays empty rather
    // than becoming an empty list.
    auto lastPage = PullResult::fromJson(Json::parse(R"({"operations":[],"sync_token":"41","has_more":false})"));
    ASSERT_TRUE(lastPage);
    EXPECT_FALSE(lastPage->grantedScopes);

    const Json context = Json::parse(R"({"organizationId":"org","userId":"u-1","deviceId":"d-1"})");
    EXPECT_EQ(roundTrip<SyncContext>(context), context);
}

TEST(SyncRecords, RefusesMissingOrMistypedFieldsWithTheirName)
{
    // A discarded value is the signal to remove the key; any other value, null included, replaces
    // it.
    const auto withField = [](const char* key, Json value) {
        Json json = Json::parse(kPulledOperation);
        if (value.is_discarded())
            json.erase(key);
        else
            json[key] = std::move(value);
        return json;
    };
    // Null cannot mark removal because null is itself a case under test, so the discarded JSON
    // type is used instead.
    const Json missing = Json(Json::value_t::discarded);
    struct Case {
        const char* what;
        Json json;
        const char* message;
    };
    // Messages are matched as substrings: the first cases give the whole leading sentence, the
    // rest only the part naming the field and what it should be.
    const Case cases[] = {
        {"not an object", Json::array(), "The platform sent a pulled operation that is not a JSON object."},
        {"missing text", withField("operation_id", missing), "The platform sent a pulled operation without \"operation_id\"."},
        {"null required text", withField("user_id", nullptr), "whose \"user_id\" is not text."},
        {"number as text", withField("entity_id", 7), "whose \"entity_id\" is not text."},
        {"fraction as integer", withField("entity_version", 4.5), "whose \"entity_version\" is not an integer."},
        {"text as integer", withField("seq", "41"), "whose \"seq\" is not an integer."},
        {"unknown key", withField("operation_type", "PATCH"),
         "whose \"operation_type\" is not one of CREATE, UPDATE, DELETE."},
        {"list as payload", withField("payload", Json::array()), "whose \"payload\" is not an object or null."},
        {"time without a zone", withField("timestamp", "2026-12-13T09:30:00"), "whose \"timestamp\" is not an ISO-8601 time."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = PulledOperation::fromJson(c.json);
        ASSERT_FALSE(parsed);
        // Every refusal carries InvalidArgument and kReasonInvalidResponse, whichever field
        // failed.
        EXPECT_EQ(parsed.error().code, ErrorCode::InvalidArgument);
        EXPECT_EQ(parsed.error().reason, kReasonInvalidResponse);
        EXPECT_NE(parsed.error().message.find(c.message), std::string::npos) << parsed.error().message;
    }

    // A bad entry of a page does not refuse the page: it is kept whole, with
    // what is wrong with it, beside the operations that could be read.
    auto page = PullResult::fromJson(Json::parse(std::string(R"({"operations":[)") + kPulledOperation
                                                 + R"(,{"seq":42}],"sync_token":"42","has_more":false})"));
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->operations.size(), 1u);
    ASSERT_EQ(page->unread.size(), 1u);
    EXPECT_EQ(page->unread[0].raw, (Json {{"seq", 42}}));
    EXPECT_EQ(page->unread[0].reason, "The platform sent a pulled operation without \"operation_id\".");
    // The operations field itself must be a list; an object there refuses the whole page.
    EXPECT_FALSE(PullResult::fromJson(Json::parse(R"({"operations":{},"sync_token":"42","has_more":false})")))
        << "a page whose operations are no list is no page";

    struct Other {
        const char* what;
        // Each case names the reader to try through errorOf, so records of different types share
        // one loop.
        std::optional<Error> (*parse)(const Json&);
        const char* json;
        const char* message;
    };
    const Other others[] = {
        {"push status", &errorOf<ServerPushResultItem>,
         R"({"operation_id":"o","entity_type":"t","entity_id":"e","status":"applied","server_version":1})",
         "whose \"status\" is not one of APPLIED, CONFLICT, REJECTED, DUPLICATE."},
        {"device flag", &errorOf<ServerDevice>,
         R"({"device_id":"d","organization_id":"o","user_id":"u","hostname":"h","device_name":"n","trust_level":"TRUSTED",)"
         R"("last_seen":"2026-12-13T09:30:00Z","last_sync":null,"os":"linux","platform":"x","desktop_version":"1","status":"ACTIVE","requires_reauth":"no"})",
         "whose \"requires_reauth\" is not true or false."},
        {"conflict differences", &errorOf<ServerConflict>,
         R"({"conflict_id":"c","organization_id":"o","entity_type":"t","entity_id":"e","level":"AUTO_RESOLVE","local_version":1,)"
         R"("server_version":2,"local_payload":null,"server_payload":null,"field_differences":["a",1]})",
         "whose \"field_differences\" is not a list of texts."},
        {"event details", &errorOf<ServerSyncEvent>,
         R"({"seq":1,"event_type":"e","organization_id":"o","user_id":"u","device_id":"d","details":null,"created_at":"2026-12-13T09:30:00Z"})",
         "whose \"details\" is not an object."},
        {"page flag", &errorOf<PullResult>,
         R"({"operations":[],"sync_token":"1"})", "The platform sent a pull page without \"has_more\"."},
    };
    for (const auto& c : others) {
        SCOPED_TRACE(c.what);
        // Every one of these inputs must be refused, and the message must contain the given text.
        auto error = c.parse(Json::parse(c.json));
        ASSERT_TRUE(error);
        EXPECT_NE(error->message.find(c.message), std::string::npos) << error->message;
    }
}

TEST(SyncRecords, PushResultsWriteTheirKindAndPresentFields)
{
    // A default PushComplete writes only its kind; fields with no value are left out rather than
    // written as null.
    EXPECT_EQ(dumpJson(pushResultToJson(PushComplete {})), R"({"kind":"complete"})");
    EXPECT_EQ(dumpJson(pushResultToJson(PushComplete {5, "PO-0042"})),
              R"({"kind":"complete","remoteVersion":5,"assignedNumber":"PO-0042"})");
    // The conflict level is written in its wire spelling and the remote payload as the text it
    // holds.
    EXPECT_EQ(dumpJson(pushResultToJson(PushConflict {4, "Server conflict", "c-1", ConflictLevel::ManualReview, "{}"})),
              R"({"kind":"conflict","remoteVersion":4,"message":"Server conflict","conflictId":"c-1","conflictLevel":"MANUAL_REVIEW","remotePayload":"{}"})");
    // A failed push writes its rejected flag and reason alongside the message.
    EXPECT_EQ(dumpJson(pushResultToJson(PushFailed {"Rejected: quota", true, "quota"})),
              R"({"kind":"failed","message":"Rejected: quota","rejected":true,"reason":"quota"})");
}
