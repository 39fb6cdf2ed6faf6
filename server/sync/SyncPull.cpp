// Pulls, acknowledgements, the sync status and the event log.
#include "server/sync/SyncApiImpl.h"

#include <fmt/format.h>

namespace halvern::server {

Reply SyncApi::pull(const Caller& caller, const ApiRequest& request)
{
    Impl impl {*this};
    // cursor defaults to 0, the start of the log; limit defaults to a full page and is clamped to
    // kMaxPullPage.
    auto cursor = sad::wholeParameter(request.query, "cursor", 0);
    auto limitValue = sad::wholeParameter(request.query, "limit", static_cast<std::int64_t>(kMaxPullPage));
    if (!cursor || !limitValue)
        return badRequest("cursor and limit must be whole numbers");
    auto limit = sad::clampLimit(*limitValue, kMaxPullPage);
    auto device = impl.usableDevice(caller);
    if (!device) {
        // A permission refusal from usableDevice is answered 403 with its message; any other error
        // is a store failure.
        if (device.error().code != ErrorCode::Permission)
            return sad::storeFailure(m_log, device.error(), "pull");
        return forbidden(device.error().message);
    }
    auto grants = m_store.grants(caller.tenantId, caller.userId);
    if (!grants)
        return sad::storeFailure(m_log, grants.error(), "pull");
    auto scopes = impl.grantedScopes(caller, *grants);

    // Reads on past operations the caller may not hold, so that a page is
    // full whenever the log has enough for it; the scan is bounded, and the
    // token moves past everything read, shown or not.
    sync::PullResult page;
    // Example: cursor 100, limit 50: batches after 100 are read and kept only where mayStoreOp
    // allows, until 50 are kept, kMaxPullScan operations have been read or a short batch marks the
    // end.
    std::int64_t scanned = *cursor;
    std::size_t read = 0;
    // The scan bound is only checked between batches, so read can exceed kMaxPullScan by up to one
    // batch.
    while (page.operations.size() < limit && read < kMaxPullScan) {
        auto batch = m_store.operationsAfter(caller.tenantId, scanned, kMaxPullPage);
        if (!batch)
            return sad::storeFailure(m_log, batch.error(), "pull");
        for (auto& op : *batch) {
            scanned = op.seq;
            ++read;
            if (sync::mayStoreOp(op, scopes, caller.userId, caller.roles))
                page.operations.push_back(std::move(op));
            // Stopping here leaves scanned at the last kept operation, so the unread rest of the
            // batch is read again on the next pull.
            if (page.operations.size() == limit)
                break;
        }
        if (batch->size() < kMaxPullPage)
            break; // the end of the log
    }
    auto last = m_store.lastSeq(caller.tenantId);
    if (!last)
        return sad::storeFailure(m_log, last.error(), "pull");
    // The last sequence is read after the scan, so operations appended meanwhile also set hasMore.
    page.hasMore = *last > scanned;
    // The token is the last sequence read; the client sends it back as the next cursor.
    page.syncToken = std::to_string(scanned);
    page.grantedScopes = std::move(scopes);

    // The device is touched and the pull recorded outside any transaction; if either fails the
    // page is not sent.
    auto touched = impl.touchDevice(caller, *device);
    if (touched)
        touched = impl.record(caller, "pull", *caller.deviceId, std::nullopt, std::nullopt,
            Json {{"cursor", std::to_string(*cursor)}, {"sync_token", page.syncToken},
                {"operations", page.operations.size()}});
    if (!touched)
        return sad::storeFailure(m_log, touched.error(), "pull");
    return ok(page.toJson());
}

Reply SyncApi::ack(const Caller& caller, const ApiRequest& request)
{
    Impl impl {*this};
    auto list = request.body.find("operation_ids");
    if (list == request.body.end() || !list->is_array())
        return badRequest("operation_ids must be a list of operation ids");
    // More than kMaxAckIds ids are refused with 413 before any element is checked.
    if (list->size() > kMaxAckIds)
        return failure(http::status::payload_too_large,
            fmt::format("At most {} operations may be acknowledged at once", kMaxAckIds));
    std::vector<std::string> ids;
    for (const auto& id : *list) {
        if (!id.is_string())
            return badRequest("operation_ids must be a list of operation ids");
        ids.push_back(id.get<std::string>());
    }
    auto device = impl.usableDevice(caller);
    if (!device) {
        if (device.error().code != ErrorCode::Permission)
            return sad::storeFailure(m_log, device.error(), "ack");
        return forbidden(device.error().message);
    }
    std::size_t acked = 0;
    auto done = m_store.transact([&]() -> Result<void> {
        // Only ids found in the workspace's log are acknowledged, unknown ids dropped silently and
        // duplicates removed, e.g. a, a and an unknown id give acked 1 with sent 3.
        auto known = HALVERN_TRY(m_store.loggedIds(caller.tenantId, ids));
        std::sort(known.begin(), known.end());
        known.erase(std::unique(known.begin(), known.end()), known.end());
        acked = known.size();
        // Acknowledgements are stored against the caller's usable device.
        HALVERN_TRY(m_store.acknowledge(caller.tenantId, device->deviceId, known, impl.now()));
        return impl.record(caller, "ack", device->deviceId, std::nullopt, std::nullopt,
            Json {{"acked", acked}, {"sent", ids.size()}});
    });
    if (!done)
        return sad::storeFailure(m_log, done.error(), "ack");
    return ok(Json {{"acked", acked}});
}

Reply SyncApi::status(const Caller& caller, const ApiRequest&)
{
    auto last = m_store.lastSeq(caller.tenantId);
    auto open = m_store.conflicts(caller.tenantId, sync::ConflictStatus::Open);
    // Both reads run before either is checked; if both fail, the lastSeq error is the one
    // reported.
    if (!last || !open)
        return sad::storeFailure(m_log, !last ? last.error() : open.error(), "status");
    Json device = nullptr;
    if (caller.deviceId) {
        auto found = m_store.deviceById(*caller.deviceId);
        if (!found)
            return sad::storeFailure(m_log, found.error(), "status");
        // A device registered to another organization is reported as not registered.
        if (*found && (*found)->organizationId == caller.tenantId)
            device = (*found)->toJson();
    }
    bool registered = !device.is_null();
    // The policy values are fixed here, not read from the store.
    return ok(Json {{"organization_id", caller.tenantId}, {"server_cursor", std::to_string(*last)},
        {"open_conflicts", open->size()}, {"device", std::move(device)}, {"device_registered", registered},
        {"policy", Json {{"offline_enabled", true}, {"default_classification", "STANDARD"}}}});
}

Reply SyncApi::events(const Caller& caller, const ApiRequest& request)
{
    auto limitValue = sad::wholeParameter(request.query, "limit", static_cast<std::int64_t>(sad::kDefaultEventsPage));
    if (!limitValue)
        return badRequest("limit must be a whole number");
    std::optional<std::string> deviceId;
    // An empty device_id means no device filter.
    if (auto given = request.query.find("device_id"); given != request.query.end() && !given->second.empty())
        deviceId = given->second;
    // Owners and admins see the workspace's history; others their own.
    std::optional<std::string> userId;
    if (!sad::isAdmin(caller))
        userId = caller.userId;
    // The requested limit is clamped to kMaxEventsPage.
    auto list = m_store.events(caller.tenantId, deviceId, userId, sad::clampLimit(*limitValue, sad::kMaxEventsPage));
    if (!list)
        return sad::storeFailure(m_log, list.error(), "events");
    Json events = Json::array();
    for (const auto& event : *list)
        events.push_back(event.toJson());
    return ok(Json {{"events", std::move(events)}});
}

} // namespace halvern::server
