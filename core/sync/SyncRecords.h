#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "base/KeyTable.h"
#include "base/Time.h"
#include "database/Records.h"
#include "records/KindTerms.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvern::sync {

// One outgoing operation is one row of sync_queue; the database's record is
// the queue item (its status, operation and conflict level are kept as their
// keys and read through the tables below).
using database::SyncQueueItem;

// The reason every refusal of a malformed platform answer carries.
inline constexpr std::string_view kReasonInvalidResponse = "sync.invalid_response";

using records::ConflictLevel;
using records::kConflictLevelKeys;

// A queue item's status is the data layer's `database::SyncStatus`.

enum class SyncOperation { Create, Update, Delete };
inline constexpr auto kSyncOperationKeys = keyTable<SyncOperation>({
    {SyncOperation::Create, "CREATE"},
    {SyncOperation::Update, "UPDATE"},
    {SyncOperation::Delete, "DELETE"},
});
static_assert(kSyncOperationKeys.isOneToOne());

// What the platform did with one pushed operation.
enum class PushStatus { Applied, Conflict, Rejected, Duplicate };
inline constexpr auto kPushStatusKeys = keyTable<PushStatus>({
    {PushStatus::Applied, "APPLIED"},
    {PushStatus::Conflict, "CONFLICT"},
    {PushStatus::Rejected, "REJECTED"},
    {PushStatus::Duplicate, "DUPLICATE"},
});
static_assert(kPushStatusKeys.isOneToOne());

enum class ConflictStatus { Open, Resolved };
inline constexpr auto kConflictStatusKeys = keyTable<ConflictStatus>({
    {ConflictStatus::Open, "OPEN"},
    {ConflictStatus::Resolved, "RESOLVED"},
});
static_assert(kConflictStatusKeys.isOneToOne());

enum class ConflictResolution { Local, Server, Merged };
inline constexpr auto kConflictResolutionKeys = keyTable<ConflictResolution>({
    {ConflictResolution::Local, "LOCAL"},
    {ConflictResolution::Server, "SERVER"},
    {ConflictResolution::Merged, "MERGED"},
});
static_assert(kConflictResolutionKeys.isOneToOne());

enum class TrustLevel { Trusted, Restricted, BrowserOnly, Blocked };
inline constexpr auto kTrustLevelKeys = keyTable<TrustLevel>({
    {TrustLevel::Trusted, "TRUSTED"},
    {TrustLevel::Restricted, "RESTRICTED"},
    {TrustLevel::BrowserOnly, "BROWSER_ONLY"},
    {TrustLevel::Blocked, "BLOCKED"},
});
static_assert(kTrustLevelKeys.isOneToOne());

enum class DeviceStatus { Active, Suspended, Revoked };
inline constexpr auto kDeviceStatusKeys = keyTable<DeviceStatus>({
    {DeviceStatus::Active, "ACTIVE"},
    {DeviceStatus::Suspended, "SUSPENDED"},
    {DeviceStatus::Revoked, "REVOKED"},
});
static_assert(kDeviceStatusKeys.isOneToOne());

// Who is syncing: the session's tenant and user and this device.
struct SyncContext {
    std::string organizationId;
    std::string userId;
    std::string deviceId;

    Json toJson() const;
    static Result<SyncContext> fromJson(const Json& json);
    bool operator==(const SyncContext&) const = default;
};

// The wire form of one operation. Its JSON keys are in the order the
// platform documents them.
struct SyncOperationEnvelope {
    std::string operationId;
    std::string organizationId;
    std::string userId;
    std::string deviceId;
    std::string entityType;
    std::string entityId;
    std::int64_t entityVersion = 0;
    SyncOperation operationType = SyncOperation::Update;
    Timestamp timestamp;
    Json payload; // an object or null
    std::string checksum;

    Json toJson() const;
    bool operator==(const SyncOperationEnvelope&) const = default;
};

// The platform's answer for one pushed operation.
struct ServerPushResultItem {
    std::string operationId;
    std::string entityType;
    std::string entityId;
    PushStatus status = PushStatus::Applied;
    std::int64_t serverVersion = 0;
    std::optional<std::string> conflictId;
    std::optional<ConflictLevel> conflictLevel;
    std::optional<std::string> reason;
    // The tenant-unique number the platform gave a numbered record.
    std::optional<std::string> assignedNumber;

    Json toJson() const;
    static Result<ServerPushResultItem> fromJson(const Json& json);
    bool operator==(const ServerPushResultItem&) const = default;
};

struct ServerConflict {
    std::string conflictId;
    std::string organizationId;
    std::string entityType;
    std::string entityId;
    ConflictLevel level = ConflictLevel::ManualReview;
    std::int64_t localVersion = 0;
    std::int64_t serverVersion = 0;
    Json localPayload;  // an object or null
    Json serverPayload; // an object or null
    std::vector<std::string> fieldDifferences;
    std::string changedByUserId;
    std::string changedByDeviceId;
    ConflictStatus status = ConflictStatus::Open;
    std::optional<ConflictResolution> resolution;
    Timestamp createdAt;
    std::optional<std::string> resolvedAt;
    std::optional<std::string> resolvedBy;

    Json toJson() const;
    static Result<ServerConflict> fromJson(const Json& json);
    bool operator==(const ServerConflict&) const = default;
};

struct ServerDevice {
    std::string deviceId;
    std::string organizationId;
    std::string userId;
    std::string hostname;
    std::string deviceName;
    TrustLevel trustLevel = TrustLevel::Restricted;
    Timestamp lastSeen;
    std::optional<Timestamp> lastSync;
    std::string os;
    std::string platform;
    std::string desktopVersion;
    DeviceStatus status = DeviceStatus::Active;
    bool requiresReauth = false;

    Json toJson() const;
    static Result<ServerDevice> fromJson(const Json& json);
    bool operator==(const ServerDevice&) const = default;
};

struct ServerSyncEvent {
    std::int64_t seq = 0;
    std::string eventType;
    std::string organizationId;
    std::string userId;
    std::string deviceId;
    std::optional<std::string> entityType;
    std::optional<std::string> entityId;
    Json details = Json::object();
    Timestamp createdAt;

    Json toJson() const;
    static Result<ServerSyncEvent> fromJson(const Json& json);
    bool operator==(const ServerSyncEvent&) const = default;
};

// One remote change, as a pull page lists it.
struct PulledOperation {
    std::int64_t seq = 0;
    std::string operationId;
    std::string entityType;
    std::string entityId;
    std::int64_t entityVersion = 0; // the record's version after the operation
    SyncOperation operationType = SyncOperation::Update;
    Json payload; // an object or null
    Timestamp timestamp;
    std::string userId;   // the author, as the platform verified it
    std::string deviceId; // the device that made the change

    Json toJson() const;
    static Result<PulledOperation> fromJson(const Json& json);
    bool operator==(const PulledOperation&) const = default;
};

// An entry of a pull page that is not a readable operation, kept whole
// with what is wrong with it.
struct UnreadOperation {
    Json raw;
    std::string reason;
    bool operator==(const UnreadOperation&) const = default;
};

// One page of remote changes. The JSON form is the page as the platform
// sends it. An entry that cannot be read as an operation does not refuse
// the page: it is listed in `unread`, and the rest of the page stands.
struct PullResult {
    std::vector<PulledOperation> operations;
    std::vector<UnreadOperation> unread;
    std::string syncToken; // the cursor to pull from next
    bool hasMore = false;
    // Entries such as "TENANT:*" or "PROJECT:<id>"; absent when the platform
    // sent none.
    std::optional<std::vector<std::string>> grantedScopes;

    Json toJson() const;
    static Result<PullResult> fromJson(const Json& json);
    bool operator==(const PullResult&) const = default;
};

// Who may hold what: one grant of a scope to a user.
struct ScopeGrant {
    std::string userId;
    std::string scopeType; // PROJECT, SUPPLIER, CONTACT, WORKER or TENANT
    std::string scopeId;   // an id, or "*" for every one of the type
    std::string access = "read"; // read or write
    std::string source;
    std::optional<Timestamp> createdAt;

    Json toJson() const;
    static Result<ScopeGrant> fromJson(const Json& json);
    // "TYPE:id", the form of a pull page's granted scopes.
    std::string scope() const { return scopeType + ":" + scopeId; }
    bool operator==(const ScopeGrant&) const = default;
};

// The platform's view of this tenant's sync.
struct PlatformSyncStatus {
    std::string organizationId;
    std::string serverCursor;
    std::int64_t openConflicts = 0;
    std::optional<ServerDevice> device;
    bool deviceRegistered = false;
    bool offlineEnabled = true;
    std::string defaultClassification;

    Json toJson() const;
    static Result<PlatformSyncStatus> fromJson(const Json& json);
    bool operator==(const PlatformSyncStatus&) const = default;
};

// A number the platform allocated from one of its numbering counters.
struct NumberAllocation {
    std::string number;
    std::int64_t seq = 0;

    Json toJson() const;
    static Result<NumberAllocation> fromJson(const Json& json);
    bool operator==(const NumberAllocation&) const = default;
};

// What this device tells the platform about itself when it registers.
struct DeviceRegistrationInput {
    std::string deviceId;
    std::string hostname;
    std::string deviceName;
    std::string os;
    std::string platform;
    std::string desktopVersion;

    Json toJson() const;
    static Result<DeviceRegistrationInput> fromJson(const Json& json);
    bool operator==(const DeviceRegistrationInput&) const = default;
};

// What a transport reports for one queue item: one of the three below.
struct PushComplete {
    std::optional<std::int64_t> remoteVersion;
    std::optional<std::string> assignedNumber;
    // The platform had already applied the operation: remoteVersion is the
    // version it gave then, which the record may have passed since.
    bool duplicate = false;
    bool operator==(const PushComplete&) const = default;
};

struct PushConflict {
    std::int64_t remoteVersion = 0;
    std::string message;
    std::optional<std::string> conflictId;
    std::optional<ConflictLevel> conflictLevel;
    std::optional<std::string> remotePayload; // JSON text
    bool operator==(const PushConflict&) const = default;
};

struct PushFailed {
    std::string message;
    // The platform refused the operation on policy or validation grounds:
    // retrying it unchanged cannot help.
    bool rejected = false;
    std::optional<std::string> reason;
    bool operator==(const PushFailed&) const = default;
};

using PushResult = std::variant<PushComplete, PushConflict, PushFailed>;

// {"kind":"complete"|"conflict"|"failed", ...the fields of that kind}; an
// optional field that is absent is left out.
Json pushResultToJson(const PushResult& result);

} // namespace halvern::sync
