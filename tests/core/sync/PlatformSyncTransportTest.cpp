#include "TestSupport.h"
#include "server/PlatformHarness.h"
#include "support/TestHttpServer.h"
#include "sync/PlatformSyncTransport.h"
#include "sync/SyncApi.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::sync;

namespace sync_platform_transport_test {

SyncQueueItem queuedChange(std::string recordId = "po-1001", std::int64_t version = 1)
{
    SyncQueueItem item;
    item.id = "op-" + recordId + "-" + std::to_string(version);
    item.recordType = "purchase_order";
    item.recordId = std::move(recordId);
    item.operation = "CREATE";
    item.version = version;
    item.payload = R"({"name":"PO 1001","data":{"supplier":"sup-1"}})";
    item.createdAt = item.updatedAt = "2026-12-13T09:00:00.000Z";
    return item;
}

const SyncContext kDanaOnDeviceA {"org-example", "usr-dana-whitlock", "device-a"};

// The transport under test over the application's HTTP client, on a loop of
// its own.
class SyncPlatformTransport : public ::testing::Test {
protected:
    std::unique_ptr<PlatformSyncTransport> transport(std::string baseUrl,
        std::optional<SyncContext> context = kDanaOnDeviceA, PlatformSyncTransport::Options options = {})
    {
        return std::make_unique<PlatformSyncTransport>(
            http, [baseUrl] { return baseUrl; },
            [this]() -> Task<std::optional<std::string>> { co_return token; },
            [context] { return context; }, clock, options);
    }

    EventLoop loop;
    test::RunningLoop running {loop};
    http::HttpClient http;
    SystemClock clock;
    std::optional<std::string> token;
};

} // namespace sync_platform_transport_test

using namespace sync_platform_transport_test;

TEST_F(SyncPlatformTransport, WithoutASessionAPushIsRefusedBeforeAnythingIsSent)
{
    test::TestHttpServer server;
    auto noSession = transport(server.url(""), std::nullopt);
    auto result = loop.runSync(noSession->push(queuedChange()));
    EXPECT_EQ(result, PushResult(PushFailed {"No signed-in session context", true, std::string("no_context")}));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(SyncPlatformTransport, APlatformWithoutSyncRoutesIsReportedAsMissingOnEveryExchange)
{
    server::harness::DemoPlatform platform;
    auto missing = transport(platform.url() + "/no-sync-here");
    auto pushed = loop.runSync(missing->push(queuedChange()));
    EXPECT_EQ(pushed, PushResult(PushFailed {std::string(kSyncApiMissing), true, std::string("sync_api_missing")}));

    auto pulled = loop.runSync(missing->pull("0", "device-a"));
    ASSERT_FALSE(pulled);
    EXPECT_EQ(pulled.error().message, kSyncApiMissing);
    auto acked = loop.runSync(missing->ack({"op-1"}, "device-a"));
    ASSERT_FALSE(acked);
    EXPECT_EQ(acked.error().message, kSyncApiMissing);
    // Nothing to acknowledge sends nothing, so it cannot fail.
    EXPECT_TRUE(loop.runSync(missing->ack({}, "device-a")));
}

TEST_F(SyncPlatformTransport, ASilentPlatformTimesOutAsAFailureWorthRetrying)
{
    test::TestHttpServer server;
    server.onAny([](const test::RecordedRequest&) { return test::TestResponse::hanging(); });
    token = "access-1";
    auto slow = transport(server.url(""), kDanaOnDeviceA, {200, 200, 200});
    auto result = loop.runSync(slow->push(queuedChange()));
    auto* failed = std::get_if<PushFailed>(&result);
    ASSERT_NE(failed, nullptr);
    EXPECT_FALSE(failed->rejected);
    EXPECT_FALSE(failed->message.empty());

    // The exchange carried the token it was given and this device's id.
    ASSERT_EQ(server.requestCount(), 1u);
    auto request = server.requests().front();
    EXPECT_EQ(request.header("Authorization"), "Bearer access-1");
    EXPECT_EQ(request.header("x-device-id"), "device-a");
}
