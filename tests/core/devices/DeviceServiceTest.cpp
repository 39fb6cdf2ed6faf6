#include "TestSupport.h"
#include "devices/DeviceService.h"
#include "server/PlatformHarness.h"
#include "support/MigratedDatabase.h"

#include <gtest/gtest.h>

using namespace halvern;
using devices::DeviceService;

namespace devices_service_test {

Json workstation() { return Json {{"os", "linux"}, {"arch", "x86_64"}, {"hostname", "site-office-3"}, {"appVersion", "0.4.2"}}; }

DeviceService serviceOver(test::MigratedDatabase& db)
{
    return DeviceService([&db]() -> Result<database::Repositories*> { return &db.repositories(); }, workstation);
}

std::vector<database::AuditEvent> auditOf(test::MigratedDatabase& db, std::string_view action)
{
    std::vector<database::AuditEvent> found;
    auto page = db->audit.list().value();
    for (const auto& event : page.items) {
        if (event.action == action)
            found.push_back(event);
    }
    return found;
}

} // namespace devices_service_test

using namespace devices_service_test;

TEST(DeviceService, RegistersThisMachineOnceAndKeepsItsIdAndName)
{
    test::MigratedDatabase db;
    auto service = serviceOver(db);
    auto first = service.ensureCurrentDevice();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->name, "site-office-3");
    EXPECT_EQ(first->platform, "linux");
    EXPECT_EQ(first->osVersion, "linux x86_64");
    EXPECT_EQ(first->appVersion, "0.4.2");
    EXPECT_EQ(first->trustStatus, "restricted");
    EXPECT_EQ(first->lastSyncAt, std::nullopt);
    EXPECT_TRUE(first->isCurrent);
    EXPECT_EQ(db->settings.get(DeviceService::kIdKey).value(), first->id);

    auto again = serviceOver(db).ensureCurrentDevice();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, first->id);
    EXPECT_EQ(auditOf(db, "device.registered").size(), 1u);

    // A blank name keeps the old one; a real one is stored and audited.
    EXPECT_EQ(service.renameCurrentDevice("   ").value().name, "site-office-3");
    EXPECT_EQ(service.renameCurrentDevice(" Site office laptop ").value().name, "Site office laptop");
    EXPECT_EQ(db->devices.current().value()->name, "Site office laptop");
    EXPECT_EQ(db->settings.get(DeviceService::kNameKey).value(), "Site office laptop");
    EXPECT_EQ(auditOf(db, "device.renamed").size(), 1u);

    db.clock.advance(std::chrono::minutes(3));
    ASSERT_TRUE(service.markDeviceSynced());
    EXPECT_EQ(db->devices.current().value()->lastSyncAt, db.clock.now().toString());
}

TEST(DeviceService, APlatformVerdictBlocksOnlyABlockedOrInactiveDevice)
{
    struct Case {
        sync::TrustLevel trust;
        sync::DeviceStatus status;
        bool blocks;
    };
    const Case cases[] = {
        {sync::TrustLevel::Trusted, sync::DeviceStatus::Active, false},
        {sync::TrustLevel::Restricted, sync::DeviceStatus::Active, false},
        {sync::TrustLevel::BrowserOnly, sync::DeviceStatus::Active, false},
        {sync::TrustLevel::Blocked, sync::DeviceStatus::Active, true},
        {sync::TrustLevel::Trusted, sync::DeviceStatus::Suspended, true},
        {sync::TrustLevel::Trusted, sync::DeviceStatus::Revoked, true},
    };
    for (const auto& c : cases) {
        sync::ServerDevice device;
        device.trustLevel = c.trust;
        device.status = c.status;
        EXPECT_EQ(DeviceService::platformBlocks(device), c.blocks)
            << sync::kTrustLevelKeys.key(c.trust) << " " << sync::kDeviceStatusKeys.key(c.status);
    }
}

TEST(DeviceService, RegistersWithThePlatformUnderItsLocalId)
{
    server::harness::DemoPlatform platform;
    auto login = server::harness::post(platform.port(), "/auth/login",
        Json {{"email", "marco.feeney@example.com"}, {"password", server::harness::kDemoPassword},
            {"client_id", platform.config().clientId}});
    ASSERT_EQ(login.status, 200) << login.text;

    EventLoop loop;
    test::RunningLoop running {loop};
    http::HttpClient http;
    api::PlatformApi platformApi(http, platform.url());
    api::TokenSource source;
    source.getAccessToken = [token = login.body["access_token"].get<std::string>()]() -> Task<std::optional<std::string>> {
        co_return token;
    };
    platformApi.configureAuth(std::move(source));
    sync::SyncClient client(platformApi);

    test::MigratedDatabase db;
    auto service = serviceOver(db);
    auto registered = loop.runSync(service.registerWithPlatform(client));
    ASSERT_TRUE(registered) << registered.error().message;
    auto local = db->devices.current().value();
    ASSERT_TRUE(local);
    EXPECT_EQ(registered->deviceId, local->id);
    EXPECT_EQ(registered->deviceName, "site-office-3");
    EXPECT_EQ(registered->platform, "linux");
    EXPECT_EQ(registered->desktopVersion, "0.4.2");
    EXPECT_FALSE(DeviceService::platformBlocks(*registered));
}
