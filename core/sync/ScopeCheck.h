#pragma once

#include "base/KeyTable.h"
#include "sync/SyncRecords.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::sync {

// Who a pulled record belongs to, from the narrowest to the widest.
enum class ScopeTier { Private, Client, Worker, Supplier, Project, Tenant };
inline constexpr auto kScopeTierKeys = keyTable<ScopeTier>({
    {ScopeTier::Private, "PRIVATE"},
    {ScopeTier::Client, "CLIENT"},
    {ScopeTier::Worker, "WORKER"},
    {ScopeTier::Supplier, "SUPPLIER"},
    {ScopeTier::Project, "PROJECT"},
    {ScopeTier::Tenant, "TENANT"},
});
static_assert(kScopeTierKeys.isOneToOne());

// The scope of one pulled operation, read from its type, ids and payload.
struct OpScope {
    ScopeTier tier = ScopeTier::Tenant;
    std::optional<std::string> projectId;
    std::vector<std::string> supplierRefs;
    std::optional<std::string> subjectUserId;
    bool clientVisible = false;

    // {"tier","projectId","supplierRefs","subjectUserId","clientVisible"}.
    Json toJson() const;
    static Result<OpScope> fromJson(const Json& json);
    bool operator==(const OpScope&) const = default;
};

// What the platform answers when an administrator inspects a user's access:
// the user's grants and, for one record, its scope.
struct AccessInspection {
    std::string userId;
    std::vector<ScopeGrant> grants;
    std::optional<OpScope> entity;

    Json toJson() const;
    static Result<AccessInspection> fromJson(const Json& json);
    bool operator==(const AccessInspection&) const = default;
};

OpScope scopeForOp(const PulledOperation& op);

// Whether this device may store a pulled operation for the signed-in user:
// the client-side check that keeps records outside the user's grants off the
// disk even when the platform sends them. Grants are "TYPE:id" or "TYPE:*".
bool mayStoreOp(const PulledOperation& op, const std::vector<std::string>& grantedScopes, std::string_view userId,
                const std::vector<std::string>& roles);

} // namespace halvern::sync
