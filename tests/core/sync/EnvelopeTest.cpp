/*
 * Tests buildEnvelope, which turns a queued change and a sync context into a wire envelope. The
 * tests check the JSON key order, that the timestamp comes from the clock when the envelope is
 * built, that scope references are filled into the payload, that the checksum covers the
 * normalised payload, and that bad items are refused with InvalidArgument. The queuedChange helper
 * builds one fixed item in which only the payload and operation vary, and kContext supplies the
 * organisation, user and device.
 */
#include "sync/Checksum.h"
#include "sync/Envelope.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::sync;

namespace sync_envelope_test {

// The item's userId is "user-queued", but the envelope is expected to carry "user-1" from the
// context, so user_id is taken from the context and not from the item.
SyncQueueItem queuedChange(std::optional<std::string> payload, std::string operation = "UPDATE")
{
    SyncQueueItem item;
    item.id = "5f0c7a8e-1d2b-4c3d-9e8f-0a1b2c3d4e5f";
    item.recordType = "purchase_order";
    item.recordId = "po-1042";
    item.operation = std::move(operation);
    item.version = 3;
    item.userId = "user-queued";
    item.payload = std::move(payload);
    item.createdAt = "2026-12-01T08:00:00.000Z";
    item.updatedAt = "2026-12-01T08:00:00.000Z";
    return item;
}

// The values map in order to organization_id, user_id and device_id in the expected JSON.
const SyncContext kContext {"org-7", "user-1", "device-a"};

} // namespace sync_envelope_test

using namespace sync_envelope_test;

TEST(SyncEnvelope, CarriesTheItemAndContextInWireOrderStampedWhenBuilt)
{
    ManualClock clock(*Timestamp::parse("2026-12-13T09:30:00.250Z"));
    // "sup-9" has no blank, so supplierEntityId is added to data and appears in the expected
    // payload.
    auto envelope = buildEnvelope(queuedChange(R"({"total":12.5,"data":{"supplier":"sup-9"}})"), kContext, clock);
    ASSERT_TRUE(envelope) << envelope.error().message;

    const Json expectedPayload = Json::parse(R"({"total":12.5,"data":{"supplier":"sup-9","supplierEntityId":"sup-9"}})");
    const Json json = envelope->toJson();
    // The literal string fixes the key order, and the checksum is recomputed over the normalised
    // payload, not over the queued text.
    EXPECT_EQ(dumpJson(json),
              R"({"operation_id":"5f0c7a8e-1d2b-4c3d-9e8f-0a1b2c3d4e5f","organization_id":"org-7","user_id":"user-1",)"
              R"("device_id":"device-a","entity_type":"purchase_order","entity_id":"po-1042","entity_version":3,)"
              R"("operation_type":"UPDATE","timestamp":"2026-12-13T09:30:00.250Z","payload":)"
                  + dumpJson(expectedPayload) + R"(,"checksum":")" + checksumPayload(expectedPayload) + "\"}");

    // The stamp is the time of sending, not of queueing.
    clock.advance(std::chrono::minutes(5));
    // The payload text "null" parses to JSON null and is accepted, whereas a list is refused.
    auto later = buildEnvelope(queuedChange("null", "DELETE"), kContext, clock);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->timestamp.toString(), "2026-12-13T09:35:00.250Z");
    EXPECT_TRUE(later->payload.is_null());
    // A literal digest is used here instead of checksumPayload, so this check does not rest on the
    // function it would otherwise mirror.
    EXPECT_EQ(later->checksum, "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b");

    // A missing payload is treated the same as "null", and the text "CREATE" maps to
    // SyncOperation::Create.
    auto noPayload = buildEnvelope(queuedChange(std::nullopt, "CREATE"), kContext, clock);
    ASSERT_TRUE(noPayload);
    EXPECT_TRUE(noPayload->payload.is_null());
    EXPECT_EQ(noPayload->operationType, SyncOperation::Create);
}

TEST(SyncEnvelope, FillsScopeReferencesOnlyFromBlankFreeTexts)
{
    struct Case {
        const char* what;
        const char* payload;
        const char* normalised;
    };
    // Sources supplier, contact, userId and assignee fill supplierEntityId, contactEntityId,
    // workerUserId and assigneeUserId only when the source is a non-empty string with no blank or
    // tab and the target is absent or null. This happens only inside an object-valued data key,
    // and top-level keys are ignored.
    const Case cases[] = {
        {"supplier with a blank", R"({"data":{"supplier":"Acme Supplies"}})", R"({"data":{"supplier":"Acme Supplies"}})"},
        {"supplier id", R"({"data":{"supplier":"sup-1"}})", R"({"data":{"supplier":"sup-1","supplierEntityId":"sup-1"}})"},
        {"all four sources",
         R"({"data":{"supplier":"s1","contact":"c1","userId":"u1","assignee":"u2"}})",
         R"({"data":{"supplier":"s1","contact":"c1","userId":"u1","assignee":"u2","supplierEntityId":"s1","contactEntityId":"c1","workerUserId":"u1","assigneeUserId":"u2"}})"},
        {"a present target is kept", R"({"data":{"contact":"c1","contactEntityId":"c0"}})",
         R"({"data":{"contact":"c1","contactEntityId":"c0"}})"},
        {"a null target is filled", R"({"data":{"contact":"c1","contactEntityId":null}})",
         R"({"data":{"contact":"c1","contactEntityId":"c1"}})"},
        {"empty, tabbed and non-text sources", R"({"data":{"supplier":"","contact":"a\tb","userId":42,"assignee":null}})",
         R"({"data":{"supplier":"","contact":"a\tb","userId":42,"assignee":null}})"},
        {"data that is not an object", R"({"data":"supplier","supplier":"s1"})", R"({"data":"supplier","supplier":"s1"})"},
        {"no data", R"({"supplier":"s1"})", R"({"supplier":"s1"})"},
    };
    ManualClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto envelope = buildEnvelope(queuedChange(c.payload), kContext, clock);
        ASSERT_TRUE(envelope) << envelope.error().message;
        EXPECT_EQ(envelope->payload, Json::parse(c.normalised));
        // The checksum always follows the normalised payload, so any filled reference changes it.
        EXPECT_EQ(envelope->checksum, checksumPayload(Json::parse(c.normalised)));
    }
}

TEST(SyncEnvelope, RefusesAnItemTheWireCannotCarry)
{
    struct Case {
        const char* what;
        SyncQueueItem item;
        const char* message;
    };
    const Case cases[] = {
        {"unknown operation", queuedChange("{}", "upsert"),
         "The queued change 5f0c7a8e-1d2b-4c3d-9e8f-0a1b2c3d4e5f has the operation \"upsert\"; it must be CREATE, UPDATE or DELETE."},
        {"unreadable payload", queuedChange("{\"a\":"), "cannot be read"},
        {"payload that is a list", queuedChange("[1,2]"), "is not a JSON object"},
        {"payload nested too deeply", queuedChange(std::string(100, '[') + std::string(100, ']')), "cannot be read"},
    };
    ManualClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto envelope = buildEnvelope(c.item, kContext, clock);
        ASSERT_FALSE(envelope);
        EXPECT_EQ(envelope.error().code, ErrorCode::InvalidArgument);
        // Only a substring is matched, so the first case checks the whole message while the others
        // check a fragment.
        EXPECT_NE(envelope.error().message.find(c.message), std::string::npos) << envelope.error().message;
    }
}
