/*
 * Answers the page's `sync.conflictDetail` command by turning the ids in a platform conflict into
 * readable names, using only what this device holds. The registered handler checks
 * CAN_RESOLVE_CONFLICTS, copies the arguments into a ConflictDetailQuery and passes it to
 * readConflictDetail, whose ConflictDetail toJson turns into the reply. The conflict_detail
 * helpers treat a missing or blank name as absent, so each lookup falls through to the next source
 * instead of showing an empty string.
 */
#include "sync/ConflictDetail.h"

#include "commands/CommandRegistry.h"
#include "commands/Schema.h"
#include "database/DataLayer.h"
#include "database/Repositories.h"
#include "identity/AuthState.h"
#include "module/Module.h"
#include "permissions/Permissions.h"
#include "records/RecordKind.h"

namespace halvern::sync {

namespace conflict_detail {

// A non-object, a missing key, a non-string value or "" all give nullopt.
std::optional<std::string> nonEmptyText(const Json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string() || found->get<std::string>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

// `name`, else `title`, on the record or in its data.
std::optional<std::string> titleOf(const Json& payload)
{
    // The payload itself is searched before its `data`, and the second holder is null when `data`
    // is absent. So {"title":"A","data":{"name":"B"}} gives "A", because the top level wins before
    // `name` is tried in `data`.
    for (const Json* holder : {&payload, payload.is_object() && payload.contains("data") ? &payload.at("data") : nullptr}) {
        if (!holder)
            continue;
        for (const char* key : {"name", "title"}) {
            if (auto text = nonEmptyText(*holder, key))
                return text;
        }
    }
    return std::nullopt;
}

// Unlike nonEmptyText this keeps "" and assumes args is an object; a non-string value gives
// nullopt.
std::optional<std::string> optionalText(const Json& args, const char* key)
{
    auto found = args.find(key);
    if (found == args.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

} // namespace conflict_detail

Json ConflictDetail::toJson() const
{
    auto orNull = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
    return Json {{"title", orNull(title)}, {"changedBy", orNull(changedBy)}, {"changedByYou", changedByYou},
        {"device", orNull(device)}};
}

Result<ConflictDetail> readConflictDetail(database::Repositories& repositories, const records::KindCatalogue& kinds,
    const identity::AuthStateValue& auth, const ConflictDetailQuery& query)
{
    const auto* kind = HALVERN_TRY(kinds.require(query.entityType));
    ConflictDetail detail;

    // Own-table kinds are looked up among projects by the plain id, and other kinds among entities
    // of the kind's type.
    if (kind->ownTable) {
        if (auto project = HALVERN_TRY(repositories.projects.get(query.entityId)); project && !project->name.empty())
            detail.title = project->name;
    } else {
        auto entity = HALVERN_TRY(repositories.entities.get(kind->type, database::EntityId(query.entityId)));
        if (entity && !entity->name.empty())
            detail.title = entity->name;
    }
    // The platform's copy is tried before this device's, and either is used only when the stored
    // record is missing or has no name.
    if (!detail.title)
        detail.title = conflict_detail::titleOf(query.serverPayload);
    if (!detail.title)
        detail.title = conflict_detail::titleOf(query.localPayload);

    // With no user id, changedBy stays null and changedByYou stays false.
    if (!query.changedByUserId.empty()) {
        // A match sets changedByYou even when the session user has no name. In that case the
        // stored user is read below for one.
        if (auth.session && auth.session->user.id == query.changedByUserId) {
            detail.changedByYou = true;
            if (!auth.session->user.name.empty())
                detail.changedBy = auth.session->user.name;
        }
        if (!detail.changedBy) {
            auto user = HALVERN_TRY(repositories.identity.getUser(query.changedByUserId));
            if (user && !user->name.empty())
                detail.changedBy = user->name;
        }
    }

    if (!query.changedByDeviceId.empty()) {
        // Every page of registered devices is read and scanned for the id. A matching device with
        // an empty name is passed over, so the first named match wins.
        auto devices = HALVERN_TRY(database::readAllPages<database::DeviceRegistration>(
            [&](const database::PageRequest& page) { return repositories.devices.list(page); }));
        for (const auto& device : devices) {
            if (device.id == query.changedByDeviceId && !device.name.empty()) {
                detail.device = device.name;
                break;
            }
        }
    }
    return detail;
}

void registerConflictDetail(module::ModuleContext& context)
{
    using commands::CommandSpec;
    using commands::optional;
    using commands::required;
    using commands::Type;
    // The handler captures these by reference, so they must outlive the registered command.
    auto& auth = context.need<identity::AuthState>();
    auto& data = context.need<database::DataLayer>();
    auto& kinds = context.need<records::KindCatalogue>();

    context.commands().add(
        CommandSpec {"sync.conflictDetail",
            Type::object({required("entityType", Type::text()), required("entityId", Type::text()),
                required("changedByUserId", Type::text()), required("changedByDeviceId", Type::text()),
                optional("localPayload", Type::any(), "This device's copy, for a title when the record is not stored here."),
                optional("serverPayload", Type::any(), "The platform's copy, likewise.")}),
            Type::object({required("title", Type::text().orNull(), "The record's name; null when nothing names it."),
                required("changedBy", Type::text().orNull(), "The person's name; null when this device has not met them."),
                required("changedByYou", Type::boolean(), "The change came from the signed-in user."),
                required("device", Type::text().orNull(), "The device's name; null when this device does not know it.")})
                .named("ConflictDetail"),
            commands::Callers::Page,
            "Names a conflict's record, the person and the device that changed it, from what this device holds."},
        [&auth, &data, &kinds](const Json& args) -> Task<Result<Json>> {
            // The permission is checked before any argument is read or the database is reached.
            HALVERN_CO_TRY(identity::requirePermission(auth.get(), permissions::Permission::CAN_RESOLVE_CONFLICTS));
            ConflictDetailQuery query;
            query.entityType = args.at("entityType").get<std::string>();
            query.entityId = args.at("entityId").get<std::string>();
            // A value that is not a string becomes "" here, which skips that lookup rather than
            // failing the command.
            query.changedByUserId = conflict_detail::optionalText(args, "changedByUserId").value_or("");
            query.changedByDeviceId = conflict_detail::optionalText(args, "changedByDeviceId").value_or("");
            // A missing payload becomes JSON null, which gives titleOf nothing to find.
            query.localPayload = args.value("localPayload", Json(nullptr));
            query.serverPayload = args.value("serverPayload", Json(nullptr));
            auto* repositories = HALVERN_CO_TRY(data.repositories());
            auto detail = HALVERN_CO_TRY(readConflictDetail(*repositories, kinds, auth.get(), query));
            co_return detail.toJson();
        });
}

} // namespace halvern::sync
