// Grants, record numbers and the access inspection.
#include "server/sync/SyncApiImpl.h"

#include <fmt/format.h>

namespace halvern::server {

Reply SyncApi::listGrants(const Caller& caller, const ApiRequest&)
{
    std::optional<std::string> userId;
    // Non-admins are limited to their own grants; owners and admins see every grant in the
    // workspace.
    if (!sad::isAdmin(caller))
        userId = caller.userId;
    auto list = m_store.grants(caller.tenantId, userId);
    if (!list)
        return sad::storeFailure(m_log, list.error(), "grants");
    Json grants = Json::array();
    for (const auto& grant : *list)
        grants.push_back(grant.toJson());
    return ok(Json {{"grants", std::move(grants)}});
}

namespace sync_api_detail {

// The grant a create or revoke body names, or the reason it names none.
Result<SyncGrant> readGrant(const Json& body, bool withAccess)
{
    // Scope types must match these upper-case keys exactly; scope_type is not trimmed, unlike the
    // two ids.
    static const std::set<std::string> kScopeTypes {"PROJECT", "SUPPLIER", "CONTACT", "WORKER", "TENANT"};
    SyncGrant grant;
    // Every grant read here is marked manual.
    grant.source = "manual";
    grant.userId = trimmed(textField(body, "user_id").value_or(""));
    grant.scopeType = textField(body, "scope_type").value_or("");
    grant.scopeId = trimmed(textField(body, "scope_id").value_or(""));
    if (grant.userId.empty())
        return Error::invalidArgument("user_id is required");
    if (!kScopeTypes.count(grant.scopeType))
        return Error::invalidArgument("scope_type must be PROJECT, SUPPLIER, CONTACT, WORKER or TENANT");
    // A TENANT grant with no scope id is stored with scope id *; other types must name an id.
    if (grant.scopeType == "TENANT" && grant.scopeId.empty())
        grant.scopeId = "*";
    if (grant.scopeId.empty() || grant.scopeId.size() > kMaxIdLength)
        return Error::invalidArgument(fmt::format("scope_id is required (at most {} characters)", kMaxIdLength));
    // Only creation reads access, defaulting to read; revocation skips it, so a revoke matches a
    // grant by user, scope type and scope id alone.
    if (withAccess) {
        grant.access = textField(body, "access").value_or("read");
        if (grant.access != "read" && grant.access != "write")
            return Error::invalidArgument("access must be read or write");
    }
    return grant;
}

} // namespace sync_api_detail

Reply SyncApi::createGrant(const Caller& caller, const ApiRequest& request)
{
    Impl impl {*this};
    if (!sad::isAdmin(caller))
        return forbidden("Only an owner or admin of this workspace can grant access");
    auto grant = sad::readGrant(request.body, true);
    if (!grant)
        return badRequest(grant.error().message);
    // The outer result fails on a store error, reported as such; an empty inner value means the
    // user is not a member, answered 404.
    auto member = m_identity.membership(grant->userId, caller.tenantId);
    if (!member)
        return sad::storeFailure(m_log, member.error(), "grant");
    if (!*member)
        return notFound("No such member of this workspace");
    // createdAt is set before the transaction, so the stored grant, the audit entry and the reply
    // carry the same time.
    grant->createdAt = impl.now();
    auto done = m_store.transact([&]() -> Result<void> {
        HALVERN_TRY(m_store.putGrant(caller.tenantId, *grant));
        return impl.record(caller, "grant.created", caller.deviceId.value_or("platform"), std::nullopt, std::nullopt,
            grant->toJson());
    });
    if (!done)
        return sad::storeFailure(m_log, done.error(), "grant");
    return created(Json {{"grant", grant->toJson()}});
}

Reply SyncApi::revokeGrant(const Caller& caller, const ApiRequest& request)
{
    Impl impl {*this};
    if (!sad::isAdmin(caller))
        return forbidden("Only an owner or admin of this workspace can revoke access");
    // Revocation does not check membership, so grants of a user who is no longer a member can
    // still be removed.
    auto grant = sad::readGrant(request.body, false);
    if (!grant)
        return badRequest(grant.error().message);
    bool removed = false;
    auto done = m_store.transact([&]() -> Result<void> {
        removed = HALVERN_TRY(m_store.removeGrant(caller.tenantId, grant->userId, grant->scopeType, grant->scopeId));
        // Nothing removed means nothing to audit; the 404 is sent after the transaction.
        if (!removed)
            return {};
        return impl.record(caller, "grant.revoked", caller.deviceId.value_or("platform"), std::nullopt, std::nullopt,
            Json {{"user_id", grant->userId}, {"scope_type", grant->scopeType}, {"scope_id", grant->scopeId}});
    });
    if (!done)
        return sad::storeFailure(m_log, done.error(), "revoke grant");
    if (!removed)
        return notFound("No such grant");
    return ok(Json {{"revoked", true}});
}

Result<SyncApi::Allocation> SyncApi::allocate(const std::string& tenantId, const std::string& scheme,
    const std::string& scope, const Json& context)
{
    // Defaults come from the registered kind for the scheme, if any; a configuration record below
    // can override them or stand in for an unregistered scheme.
    const auto* kind = m_kinds.byScheme(scheme);
    const auto* known = kind ? &*kind->numbering : nullptr;
    std::string prefix = known ? known->prefix : std::string();
    bool yearly = known ? known->yearly : false;
    int seqLength = sad::kDefaultSeqLength;
    bool configured = false;
    // The first numbering configuration whose data.schemeKey equals the scheme wins; records whose
    // data is not an object are skipped.
    for (const auto& config : HALVERN_TRY(m_store.entitiesOfType(tenantId, std::string(sad::kNumberingConfigurationType)))) {
        const Json& data = config.payload.is_object() ? config.payload.value("data", Json()) : Json();
        if (!data.is_object() || data.value("schemeKey", Json()) != scheme)
            continue;
        configured = true;
        // A blank prefix keeps the default; a string pattern sets yearly only when it is exactly
        // yearly; seqLen is clamped, e.g. 0 becomes 1 and 14 becomes 10.
        if (auto given = data.value("prefix", Json()); given.is_string() && !sad::trimmed(given.get<std::string>()).empty())
            prefix = sad::trimmed(given.get<std::string>());
        if (auto pattern = data.value("pattern", Json()); pattern.is_string())
            yearly = pattern == "yearly";
        if (auto length = data.value("seqLen", Json()); length.is_number_integer())
            seqLength = std::clamp(length.get<int>(), 1, 10);
        break;
    }
    // Neither a registered kind nor a configuration gives InvalidArgument, which allocateNumber
    // answers with a 400.
    if (!known && !configured)
        return Error::invalidArgument("Unknown numbering scheme: " + scheme);
    // NO is used when neither source gives a prefix.
    if (prefix.empty())
        prefix = "NO";
    auto part = [&context](const char* key) {
        return context.is_object() ? sad::textField(context, key).value_or("") : std::string();
    };
    // A project number with a non-empty scope switches to the project form: prefix, yearly and
    // seqLen are ignored, and the counter for the scope uses year 0.
    if (auto projectNumber = sad::trimmed(part("projectNumber")); !scope.empty() && !projectNumber.empty()) {
        // The project's own counter, for the life of the project.
        auto seq = HALVERN_TRY(m_store.nextNumber(tenantId, scheme, scope, 0));
        std::string number = projectNumber;
        // Optional parts are appended in order, each after a dash: projectNumber P100, costCentre
        // CC2 and no tag give P100-CC2, then a dash and the padded counter.
        for (const char* key : {"costCentre", "tag"}) {
            if (auto text = sad::trimmed(part(key)); !text.empty())
                number += "-" + text;
        }
        return Allocation {fmt::format("{}-{}", number, sad::padded(seq, 2)), seq};
    }
    // The year is part of the counter key passed to nextNumber; non-yearly schemes always pass 0,
    // so they share one counter per scheme and scope.
    int year = yearly ? m_clock.today().year() : 0;
    auto seq = HALVERN_TRY(m_store.nextNumber(tenantId, scheme, scope, year));
    std::string number = yearly ? fmt::format("{}-{}-{}", prefix, year, sad::padded(seq, seqLength))
                                : fmt::format("{}-{}", prefix, sad::padded(seq, seqLength));
    return Allocation {std::move(number), seq};
}

Reply SyncApi::allocateNumber(const Caller& caller, const ApiRequest& request)
{
    Impl impl {*this};
    if (!permissions::permissionsForRoles(caller.roles).contains(permissions::Permission::CAN_EDIT))
        return forbidden("Your role cannot create numbered records");
    // An absent scheme means project; the check below allows only lower-case letters, digits and
    // underscores, up to 64 characters, so purchase_order passes and Purchase-Order does not.
    auto scheme = sad::textField(request.body, "scheme").value_or("project");
    auto scope = sad::textField(request.body, "scope").value_or("");
    bool plain = !scheme.empty() && scheme.size() <= 64 && std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return std::islower(c) || std::isdigit(c) || c == '_';
    });
    if (!plain)
        return badRequest("scheme must be a lower-case key such as project or purchase_order");
    if (scope.size() > sad::kMaxIdLength)
        return badRequest(fmt::format("scope must be at most {} characters", sad::kMaxIdLength));
    Json context = Json::object();
    if (auto given = request.body.find("context"); given != request.body.end() && !given->is_null()) {
        if (!given->is_object())
            return badRequest("context must be an object");
        // Only these three context keys are copied; other keys are dropped and null values count
        // as absent.
        for (const char* key : {"projectNumber", "costCentre", "tag"}) {
            auto value = given->find(key);
            if (value == given->end() || value->is_null())
                continue;
            if (!value->is_string() || value->get_ref<const std::string&>().size() > 64)
                return badRequest(fmt::format("context.{} must be a text of at most 64 characters", key));
            context[key] = *value;
        }
    }

    Allocation allocation;
    std::optional<Reply> refusal;
    auto done = m_store.transact([&]() -> Result<void> {
        auto made = allocate(caller.tenantId, scheme, scope, context);
        if (!made) {
            // InvalidArgument from allocate becomes a 400 with its message; any other error aborts
            // the transaction and is reported as a store failure.
            if (made.error().code != ErrorCode::InvalidArgument)
                return made.error();
            refusal = badRequest(made.error().message);
            return {};
        }
        allocation = std::move(*made);
        return impl.record(caller, "numbering.allocated", caller.deviceId.value_or("platform"), std::nullopt,
            std::nullopt, Json {{"scheme", scheme}, {"scope", scope}, {"number", allocation.number}});
    });
    if (!done)
        return sad::storeFailure(m_log, done.error(), "allocate number");
    if (refusal)
        return std::move(*refusal);
    return ok(Json {{"number", allocation.number}, {"seq", allocation.seq}});
}

Reply SyncApi::inspectAccess(const Caller& caller, const ApiRequest& request)
{
    if (!sad::isAdmin(caller))
        return forbidden("Only an owner or admin of this workspace can inspect access");
    auto param = [&](const char* name) {
        auto found = request.query.find(name);
        return found == request.query.end() ? std::string() : found->second;
    };
    auto userId = param("user_id");
    if (userId.empty())
        return badRequest("user_id is required");
    auto grants = m_store.grants(caller.tenantId, userId);
    if (!grants)
        return sad::storeFailure(m_log, grants.error(), "inspect");
    Json grantList = Json::array();
    for (const auto& grant : *grants)
        grantList.push_back(grant.toJson());
    Json entity = nullptr;
    auto entityType = param("entity_type");
    auto entityId = param("entity_id");
    // The entity is looked up only when both type and id are given; a missing record leaves entity
    // null.
    if (!entityType.empty() && !entityId.empty()) {
        auto state = m_store.currentEntity(caller.tenantId, entityType, entityId);
        if (!state)
            return sad::storeFailure(m_log, state.error(), "inspect");
        if (*state) {
            // The operation is built from the stored state with its last editor as author, and
            // scopeForOp reports the scope that record falls in; it is not checked against the
            // inspected user's grants.
            sync::PulledOperation op;
            op.entityType = entityType;
            op.entityId = entityId;
            op.entityVersion = (*state)->version;
            op.payload = (*state)->payload;
            op.userId = (*state)->updatedBy;
            entity = sync::scopeForOp(op).toJson();
        }
    }
    return ok(Json {{"user_id", userId}, {"grants", std::move(grantList)}, {"entity", std::move(entity)}});
}

} // namespace halvern::server
