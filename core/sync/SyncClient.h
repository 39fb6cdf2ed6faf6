#pragma once

#include "api/PlatformApi.h"
#include "base/Error.h"
#include "base/Task.h"
#include "http/HttpClient.h"
#include "sync/ScopeCheck.h"
#include "sync/SyncRecords.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvern::sync {

// The text every sync call reports when the platform has no sync routes.
inline constexpr std::string_view kSyncApiMissing =
    "Platform sync API unavailable (404) — deploy core-api sync routes";

// What a failed platform call is reported as: the platform's own `error`
// text when it sent one, with the HTTP status in the details
// ({"status": 403}); a missing sync API is the text above with the reason
// "sync_api_missing", a refusal (403) has the reason "forbidden".
Error platformCallError(const http::HttpResult& result);

// The answer to a push batch.
struct PushAnswer {
    std::vector<ServerPushResultItem> results;
    std::string syncToken;
};

// What deciding a conflict on the platform produced.
struct ResolvedConflict {
    ServerConflict conflict;
    // The record's version on the platform after the decision.
    std::int64_t serverVersion = 0;
    // The record as the platform holds it after the decision (null when the
    // platform did not say).
    Json payload;
};

// Numbering: an independent counter under the scheme, and what the scheme's
// pattern may use.
struct NumberRequest {
    std::optional<std::string> scope;
    std::optional<Json> context; // {projectNumber, costCentre, tag}
};

// The typed client of the platform's sync, device, grant and numbering API.
// Every call goes through the shared platform client, which adds the bearer
// token and repeats a call once after refreshing the token on a 401.
class SyncClient {
public:
    explicit SyncClient(api::PlatformApi& platform) : m_platform(platform) {}

    // Where the calls that name no device take this device's id from (the
    // conflict calls, which the platform answers only for a usable device).
    void setDeviceSource(std::function<std::optional<std::string>()> source) { m_deviceSource = std::move(source); }

    Task<Result<PushAnswer>> pushOperations(std::vector<SyncOperationEnvelope> operations,
        std::optional<std::string> deviceId = std::nullopt);
    Task<Result<PullResult>> pullOperations(std::string cursor, std::string deviceId, std::int64_t limit = 100);
    Task<Result<std::int64_t>> ackOperations(std::vector<std::string> operationIds, std::string deviceId);
    Task<Result<PlatformSyncStatus>> getSyncStatus(std::optional<std::string> deviceId = std::nullopt);
    // "OPEN" or "RESOLVED"; every conflict without one.
    Task<Result<std::vector<ServerConflict>>> listServerConflicts(std::optional<std::string> status = std::nullopt);
    // The resolved conflict, the server version the resolution produced and
    // the decided record.
    Task<Result<ResolvedConflict>> resolveServerConflict(
        std::string conflictId, ConflictResolution resolution, std::optional<Json> mergedPayload = std::nullopt);
    Task<Result<std::vector<ServerSyncEvent>>> getSyncEvents(
        std::optional<std::string> deviceId = std::nullopt, std::int64_t limit = 200);

    Task<Result<ServerDevice>> registerServerDevice(DeviceRegistrationInput input);
    Task<Result<std::vector<ServerDevice>>> listServerDevices();
    // The administrator's actions on one device.
    Task<Result<ServerDevice>> approveDevice(std::string deviceId);
    Task<Result<ServerDevice>> blockDevice(std::string deviceId);
    Task<Result<ServerDevice>> renameDevice(std::string deviceId, std::string deviceName);
    Task<Result<ServerDevice>> setDeviceTrust(std::string deviceId, TrustLevel trustLevel);
    Task<Result<ServerDevice>> forceReauth(std::string deviceId);
    Task<Result<ServerDevice>> revokeTokens(std::string deviceId);
    Task<Result<ServerDevice>> wipeAuthorization(std::string deviceId);
    // The device's sync history: getSyncEvents(deviceId).
    Task<Result<std::vector<ServerSyncEvent>>> syncHistory(std::string deviceId);

    Task<Result<std::vector<ScopeGrant>>> listGrants();
    Task<Result<void>> createGrant(ScopeGrant grant);
    Task<Result<void>> revokeGrant(ScopeGrant grant);
    Task<Result<NumberAllocation>> allocateNumber(std::string scheme = "project", NumberRequest request = {});
    Task<Result<AccessInspection>> inspectAccess(std::string userId, std::optional<std::string> entityType = std::nullopt,
        std::optional<std::string> entityId = std::nullopt);

private:
    Task<Result<Json>> call(std::string method, std::string path, http::HttpBody body = {},
        http::QueryParams query = {}, std::optional<std::string> deviceId = std::nullopt);
    Task<Result<ServerDevice>> deviceAction(std::string deviceId, std::string action, Json body);

    api::PlatformApi& m_platform;
    std::function<std::optional<std::string>()> m_deviceSource;
};

} // namespace halvern::sync
