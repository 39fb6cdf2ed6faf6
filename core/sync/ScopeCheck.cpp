/*
 * Decides on the device which pulled operations this user may keep. scopeForOp derives an OpScope
 * from an operation's payload, entity type and author. The scope is a tier plus the project,
 * supplier references, subject user and client visibility the tier is checked against. mayStoreOp
 * lets tenant-wide grants and staff roles through first, then tests that scope against the user's
 * grant strings such as "PROJECT:<id>" and their roles. OpScope and AccessInspection get a JSON
 * form through FieldReader.
 */
#include "sync/ScopeCheck.h"

#include "permissions/Permissions.h"
#include "records/RecordKind.h"
#include "sync/FieldReader.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace halvern::sync {

namespace {

// Roles that see the whole tenant, roles that act for a project's team, and
// the builder's client: the role groups of the permission tables.
constexpr const auto& kStaffRoles = permissions::STAFF_ROLES;
constexpr const auto& kDelegatedRoles = permissions::DELEGATED_ROLES;
constexpr std::string_view kClientRole = permissions::CLIENT_ROLE;

// Casting to unsigned char keeps std::tolower defined for bytes above 127. Only single-byte
// letters change case.
std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// A field that names something: a non-empty text. Any other value (a
// number, an empty text, null) names nothing.
std::optional<std::string> textField(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

// Returns the first engaged optional from left to right, or nothing when all are empty.
// firstOf(nullopt, "a", "b") gives "a".
template <typename... Rest>
std::optional<std::string> firstOf(std::optional<std::string> first, Rest... rest)
{
    if constexpr (sizeof...(rest) == 0)
        return first;
    else
        return first ? first : firstOf(rest...);
}

} // namespace

Json OpScope::toJson() const
{
    return Json {
        {"tier", kScopeTierKeys.key(tier)},
        {"projectId", projectId ? Json(*projectId) : Json(nullptr)},
        {"supplierRefs", supplierRefs},
        {"subjectUserId", subjectUserId ? Json(*subjectUserId) : Json(nullptr)},
        {"clientVisible", clientVisible},
    };
}

Result<OpScope> OpScope::fromJson(const Json& json)
{
    detail::FieldReader read(json, "record scope");
    HALVERN_TRY(read.requireObject());
    OpScope scope;
    scope.tier = HALVERN_TRY(read.key("tier", kScopeTierKeys));
    scope.projectId = HALVERN_TRY(read.optionalText("projectId"));
    // A missing or null supplierRefs becomes an empty list.
    scope.supplierRefs = HALVERN_TRY(read.optionalTextList("supplierRefs")).value_or(std::vector<std::string>());
    scope.subjectUserId = HALVERN_TRY(read.optionalText("subjectUserId"));
    // Read only when present and non-null; otherwise clientVisible keeps the value OpScope starts
    // with. A present non-boolean fails through read.boolean.
    if (auto visible = json.find("clientVisible"); visible != json.end() && !visible->is_null())
        scope.clientVisible = HALVERN_TRY(read.boolean("clientVisible"));
    return scope;
}

Json AccessInspection::toJson() const
{
    Json list = Json::array();
    for (const auto& grant : grants)
        list.push_back(grant.toJson());
    return Json {{"user_id", userId}, {"grants", std::move(list)}, {"entity", entity ? entity->toJson() : Json(nullptr)}};
}

Result<AccessInspection> AccessInspection::fromJson(const Json& json)
{
    detail::FieldReader read(json, "access inspection");
    HALVERN_TRY(read.requireObject());
    AccessInspection inspection;
    inspection.userId = HALVERN_TRY(read.text("user_id"));
    inspection.grants = HALVERN_TRY(read.list<ScopeGrant>("grants", &ScopeGrant::fromJson));
    // An absent or null entity leaves entity unset instead of failing.
    if (Json entity = HALVERN_TRY(read.objectOrNull("entity")); !entity.is_null())
        inspection.entity = HALVERN_TRY(OpScope::fromJson(entity));
    return inspection;
}

OpScope scopeForOp(const PulledOperation& op)
{
    // A non-object payload or data is read as an empty object, so every lookup below simply finds
    // nothing. The static keeps the references valid.
    static const Json kEmpty = Json::object();
    const Json& payload = op.payload.is_object() ? op.payload : kEmpty;
    const auto dataField = payload.find("data");
    const Json& data = dataField != payload.end() && dataField->is_object() ? *dataField : kEmpty;
    const std::string type = lowerCase(op.entityType);
    // The kind's scope group, declared with the record kinds.
    const auto group = records::scopeGroupOf(type);

    OpScope scope;
    // The project comes from the payload's top-level projectId, not from data. Failing that, a
    // project record falls back to its own id.
    scope.projectId = firstOf(textField(payload, "projectId"),
                              type == "project" && !op.entityId.empty() ? std::optional(op.entityId) : std::nullopt);
    const auto visible = data.find("clientVisible");
    // Only a JSON true counts; the text "true" or a missing field gives false.
    scope.clientVisible = visible != data.end() && visible->is_boolean() && visible->get<bool>();
    const auto contact = firstOf(textField(data, "contactEntityId"), textField(data, "contact"));
    const auto workerUserId = textField(data, "workerUserId");
    const auto visibility = data.find("visibility");

    // The first matching branch wins, so the order sets precedence. For example, a record in the
    // Supplier group whose data names workerUserId gets the Worker tier, not Supplier.
    if (visibility != data.end() && visibility->is_string() && visibility->get_ref<const std::string&>() == "private") {
        // The payload could name anyone as its owner: only the author the
        // platform verified makes a record private to a user.
        scope.tier = ScopeTier::Private;
        scope.subjectUserId = op.userId.empty() ? std::nullopt : std::optional(op.userId);
    } else if (group == records::ScopeGroup::Access) {
        scope.tier = ScopeTier::Client;
        scope.subjectUserId = textField(data, "userId");
    } else if (group == records::ScopeGroup::Worker || workerUserId) {
        scope.tier = ScopeTier::Worker;
        // Prefers data.workerUserId, then data.userId, then the operation's author.
        scope.subjectUserId = firstOf(workerUserId, textField(data, "userId"),
                                      op.userId.empty() ? std::nullopt : std::optional(op.userId));
    } else if (group == records::ScopeGroup::Supplier) {
        scope.tier = ScopeTier::Supplier;
        if (auto supplier = textField(data, "supplierEntityId"))
            scope.supplierRefs.push_back(*supplier);
        // A supplier record is covered by a grant for that supplier itself.
        if (type == "supplier" && !op.entityId.empty())
            scope.supplierRefs.push_back(op.entityId);
        const auto invited = data.find("invitedSuppliers");
        if (invited != data.end() && invited->is_array()) {
            for (const auto& id : *invited) {
                // Non-text and empty entries are skipped.
                if (id.is_string() && !id.get_ref<const std::string&>().empty())
                    scope.supplierRefs.push_back(id.get<std::string>());
            }
        }
    } else if (group == records::ScopeGroup::Client || contact) {
        scope.tier = ScopeTier::Client;
        scope.subjectUserId = textField(data, "userId");
    } else if (scope.projectId) {
        scope.tier = ScopeTier::Project;
    } else {
        scope.tier = ScopeTier::Tenant;
    }
    return scope;
}

bool mayStoreOp(const PulledOperation& op, const std::vector<std::string>& grantedScopes, std::string_view userId,
                const std::vector<std::string>& roles)
{
    const auto granted = [&](const std::string& entry) {
        return std::find(grantedScopes.begin(), grantedScopes.end(), entry) != grantedScopes.end();
    };
    const auto hasRole = [&](std::string_view role) {
        return std::find(roles.begin(), roles.end(), role) != roles.end();
    };
    // A TENANT:* grant or any staff role stores everything, before any scope is computed.
    if (granted("TENANT:*") || std::any_of(kStaffRoles.begin(), kStaffRoles.end(), hasRole))
        return true;

    // A grant for the id itself or for every id of the type. Without an id
    // there is nothing a grant could cover.
    const auto has = [&](std::string_view type, const std::optional<std::string>& id) {
        if (!id)
            return false;
        return granted(std::string(type) + ":" + *id) || granted(std::string(type) + ":*");
    };
    const bool delegated = std::any_of(kDelegatedRoles.begin(), kDelegatedRoles.end(), hasRole);
    const bool client = hasRole(kClientRole);

    const OpScope scope = scopeForOp(op);
    // An empty userId never matches, even when the scope names no subject.
    const bool subjectIsUser = !userId.empty() && scope.subjectUserId == userId;
    switch (scope.tier) {
    case ScopeTier::Private:
        return subjectIsUser;
    case ScopeTier::Worker:
        return subjectIsUser || (delegated && has("PROJECT", scope.projectId));
    case ScopeTier::Supplier:
        return std::any_of(scope.supplierRefs.begin(), scope.supplierRefs.end(),
                           [&](const std::string& ref) { return has("SUPPLIER", ref); });
    case ScopeTier::Client:
        if (subjectIsUser)
            return true;
        // A user with the client role takes this branch even if they also hold a delegated role.
        // They need both a visible record and a project grant.
        if (client)
            return scope.clientVisible && has("PROJECT", scope.projectId);
        return delegated && has("PROJECT", scope.projectId);
    case ScopeTier::Project:
        // A project grant is required, and a client also needs the record to be client-visible.
        return has("PROJECT", scope.projectId) && (!client || scope.clientVisible);
    case ScopeTier::Tenant:
        // Tenant-tier records reach a device only through the shortcut at the top.
        return false;
    }
    return false;
}

} // namespace halvern::sync
