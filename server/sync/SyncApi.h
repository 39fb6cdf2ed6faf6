#pragma once

#include "base/Clock.h"
#include "logging/Logger.h"
#include "records/RecordKind.h"
#include "server/HttpSupport.h"
#include "server/identity/IdentityStore.h"
#include "server/sync/SyncStore.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvern::server {

// Who is calling: the verified bearer token's user and tenant, the roles
// the user holds in that tenant now (read from the membership, not from the
// token, so that a changed role counts at once), the token's sign-in
// (`sid`) and the device the request names in `x-device-id`.
struct Caller {
    std::string userId;
    std::string tenantId;
    std::vector<std::string> roles;
    std::optional<std::string> sessionId;
    std::optional<std::string> deviceId;
};

// One admitted request as the sync routes see it: the JSON body (an empty
// object when there was none), the query parameters and the path parameters.
struct ApiRequest {
    Json body = Json::object();
    std::map<std::string, std::string> query;
    std::vector<std::string> params;
};

// The platform's sync, device, grant and numbering API. Every tenant has one
// operation log; each pushed operation is decided in a transaction of its
// own (applied at most once, conflicts kept with both payloads), pulls read
// the log in seq order and leave out what the caller may not hold.
class SyncApi {
public:
    // How far an envelope's timestamp may be from the server's clock, either
    // way: long enough for clocks a little apart and a slow upload, short
    // enough that a captured request cannot be replayed later.
    static constexpr std::chrono::minutes kReplayWindow {5};
    static constexpr std::size_t kMaxPushBatch = 100;
    static constexpr std::size_t kMaxPullPage = 200;
    // Log entries one pull reads at most while looking for operations the
    // caller may hold; a page cut short by it still says has_more.
    static constexpr std::size_t kMaxPullScan = 5000;
    static constexpr std::size_t kMaxAckIds = 1000;

    SyncApi(SyncStore& store, IdentityStore& identity, const Clock& clock, const records::KindCatalogue& kinds);

    using Handler = Reply (SyncApi::*)(const Caller&, const ApiRequest&);

    Reply push(const Caller& caller, const ApiRequest& request);
    Reply pull(const Caller& caller, const ApiRequest& request);
    Reply ack(const Caller& caller, const ApiRequest& request);
    Reply status(const Caller& caller, const ApiRequest& request);
    Reply listConflicts(const Caller& caller, const ApiRequest& request);
    Reply resolveConflict(const Caller& caller, const ApiRequest& request);
    Reply events(const Caller& caller, const ApiRequest& request);
    Reply registerDevice(const Caller& caller, const ApiRequest& request);
    Reply listDevices(const Caller& caller, const ApiRequest& request);
    // params: the device id and the action.
    Reply deviceAction(const Caller& caller, const ApiRequest& request);
    Reply listGrants(const Caller& caller, const ApiRequest& request);
    Reply createGrant(const Caller& caller, const ApiRequest& request);
    Reply revokeGrant(const Caller& caller, const ApiRequest& request);
    Reply allocateNumber(const Caller& caller, const ApiRequest& request);
    Reply inspectAccess(const Caller& caller, const ApiRequest& request);

    struct Allocation {
        std::string number;
        std::int64_t seq = 0;
    };
    // The next number of the tenant's scheme (and scope), formatted by the
    // tenant's numbering configuration or the scheme's default; a scoped
    // counter asked with a project number in its context is formatted from
    // it instead: project number, cost centre and tag when given, then the
    // sequence in two digits (JOB123-03100-CON-01).
    Result<Allocation> allocate(const std::string& tenantId, const std::string& scheme, const std::string& scope,
        const Json& context = Json());

private:
    struct Impl;
    SyncStore& m_store;
    IdentityStore& m_identity;
    const Clock& m_clock;
    // The record kinds the client declares: numbering, conflict levels and
    // the rules every pushed change must keep.
    const records::KindCatalogue& m_kinds;
    logging::Logger m_log = logging::createLogger("sync");
};

} // namespace halvern::server
