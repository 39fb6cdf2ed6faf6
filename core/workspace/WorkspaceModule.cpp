/*
 * Builds the workspace module definition. It lists the services the module provides and needs, its
 * kind declarations, and an install step. Install constructs RecordWriter, WorkspaceService and
 * RecordNumbers in that order, because each later one takes the earlier ones. It then wires
 * network reachability into numbering and pushes numbering settings changes. Last, it registers
 * the workspace commands. Each handler parses its JSON arguments, gates reads on the view
 * permission and deletes on the delete permission, and reads the stored record by type and id
 * before passing it to WorkspaceService.
 */
#include "workspace/WorkspaceModule.h"

#include "catalogue/Catalogue.h"
#include "commands/CommandRegistry.h"
#include "database/DataLayer.h"
#include "identity/AuthState.h"
#include "network/NetworkMonitor.h"
#include "policy/PolicyModule.h"
#include "settings/SettingsService.h"
#include "sync/ChangeQueue.h"
#include "sync/SyncClient.h"
#include "workspace/NumberingPush.h"
#include "workspace/RecordNumbers.h"
#include "workspace/WorkspaceKinds.h"
#include "workspace/WorkspaceTypes.h"
#include "workspace/WorkspaceService.h"

#include <fmt/format.h>

namespace halvern::workspace {

namespace {

using commands::CommandSpec;
using commands::Type;
using commands::optional;
using commands::required;
using database::ModuleEntity;

Result<database::PageRequest> pageOf(const Json& args)
{
    // A missing page key passes null, leaving the default page to PageRequest::fromJson.
    return database::PageRequest::fromJson(args.contains("page") ? args["page"] : Json(nullptr));
}

Result<void> requireView(const identity::AuthState& auth)
{
    // Only the read commands call this gate. The commands that change records rely on the
    // service's own checks, except lifecycle deletes.
    return permissions::assertPermission(auth.get().permissions, permissions::Permission::CAN_VIEW);
}

// The record the page names, read here: a record sent by the page is never
// taken as the stored one.
Result<ModuleEntity> namedEntity(WorkspaceService& service, const Json& args)
{
    auto type = args["entityType"].get<std::string>();
    auto id = args["entityId"].get<std::string>();
    // An absent record becomes a not-found error, so the workflow, signing and revision handlers
    // never run on a record that is not stored.
    auto found = HALVERN_TRY(service.getEntity(type, id));
    if (!found)
        return Error::notFound(fmt::format("No {} record \"{}\" on this device.", lowerType(type), id));
    return *found;
}

} // namespace

module::Definition module()
{
    module::Definition definition;
    definition.area = "workspace";
    definition.provides = {module::ServiceKey::of<RecordWriter>("workspace::RecordWriter"),
        module::ServiceKey::of<WorkspaceService>("workspace::WorkspaceService"),
        module::ServiceKey::of<RecordNumbers>("workspace::RecordNumbers")};
    definition.needs = {module::ServiceKey::of<database::DataLayer>("database::DataLayer"),
        module::ServiceKey::of<api::PlatformApi>("api::PlatformApi"),
        module::ServiceKey::of<network::NetworkMonitor>("network::NetworkMonitor"),
        module::ServiceKey::of<identity::AuthState>("identity::AuthState"),
        module::ServiceKey::of<sync::ChangeQueue>("sync::ChangeQueue"),
        module::ServiceKey::of<settings::SettingsService>("settings::SettingsService"),
        module::ServiceKey::of<records::KindCatalogue>("records::KindCatalogue"),
        module::ServiceKey::of<Clock>("Clock")};
    definition.declareKinds = declareWorkspaceKinds;
    // The lambdas below capture references to objects handed to the context through need, provide
    // and keep, and they use them whenever a command or callback runs.
    definition.install = [](module::ModuleContext& context) {
        auto& data = context.need<database::DataLayer>();
        auto& auth = context.need<identity::AuthState>();
        auto& settingsService = context.need<settings::SettingsService>();
        // The writer asks the data layer for repositories and the auth state for the session on
        // each call, not once at install, so it sees the current database and the current user.
        auto& writer = context.provide(std::make_unique<RecordWriter>(
            [&data]() -> Result<database::Repositories*> { return data.repositories(); },
            context.need<sync::ChangeQueue>(), context.need<Clock>(), [&auth] { return sessionOf(auth.get()); },
            context.need<records::KindCatalogue>()));
        auto& service = context.provide(std::make_unique<WorkspaceService>(writer));
        // The sync client is kept rather than provided, so of the services built here only
        // RecordNumbers receives it.
        auto& client = context.keep(std::make_unique<sync::SyncClient>(context.need<api::PlatformApi>()));
        auto& numbers = context.provide(std::make_unique<RecordNumbers>(writer, settingsService, client));
        // Numbering may reach the platform only while online and while platform reachability is
        // anything other than false.
        numbers.setReachable([&network = context.need<network::NetworkMonitor>()] {
            const auto& state = network.state();
            return state.isOnline && state.isPlatformReachable != false;
        });

        // Each numbering settings change pushes the changed section and patch together with the
        // full current settings.
        settingsService.onNumberingChange([&service, &settingsService](const std::string& section, const Json& patch) {
            pushNumberingConfigurations(service, section, patch, settingsService.current());
        });

        const auto& t = workspaceTypes();
        auto& commands = context.commands();
        using Args = const Json&;

        // Both filter and page are optional. When absent, null is passed to their fromJson
        // readers.
        commands.add(CommandSpec {"workspace.listEntities",
                         Type::object({optional("filter", t.entityFilter), optional("page", t.pageRequest)}),
                         t.entityPage, commands::Callers::Both,
                         "The records this device may hold, newest change first, one page at a time."},
            [&service, &auth](Args args) -> Task<Result<Json>> {
                HALVERN_CO_TRY(requireView(auth));
                auto filter = HALVERN_CO_TRY(
                    database::EntityFilter::fromJson(args.contains("filter") ? args["filter"] : Json(nullptr)));
                auto page = HALVERN_CO_TRY(pageOf(args));
                co_return HALVERN_CO_TRY(service.listEntities(std::move(filter), page)).toJson();
            });
        commands.add(CommandSpec {"workspace.getEntity", t.recordRef, t.entity.orNull()},
            [&service, &auth](Args args) -> Task<Result<Json>> {
                HALVERN_CO_TRY(requireView(auth));
                auto found = HALVERN_CO_TRY(
                    service.getEntity(args["entityType"].get<std::string>(), args["entityId"].get<std::string>()));
                // A record missing on this device answers null rather than an error.
                co_return found ? found->toJson() : Json(nullptr);
            });
        commands.add(CommandSpec {"workspace.listDeletedEntities", Type::object({optional("page", t.pageRequest)}),
                         t.entityPage, commands::Callers::Both, "Deleted records (archived ones left out)."},
            [&service, &auth](Args args) -> Task<Result<Json>> {
                HALVERN_CO_TRY(requireView(auth));
                co_return HALVERN_CO_TRY(service.listDeletedEntities(HALVERN_CO_TRY(pageOf(args)))).toJson();
            });
        // This handler checks no permission itself, so any refusal comes from the service's save.
        commands.add(CommandSpec {"workspace.saveEntity", Type::object({required("input", t.saveInput)}), t.entity,
                         commands::Callers::Both,
                         "Creates the record, or changes the stored one with the same type and entityId."},
            [&service, &numbers](Args args) -> Task<Result<Json>> {
                const auto& in = args["input"];
                SaveEntityInput input;
                input.entityType = in["entityType"].get<std::string>();
                input.name = in["name"].get<std::string>();
                // Each of the four optional fields is copied only when it is present and a string.
                // A number or null under these keys is ignored, leaving the member's default.
                for (auto [key, member] : {std::pair {"entityId", &SaveEntityInput::entityId},
                         std::pair {"projectId", &SaveEntityInput::projectId},
                         std::pair {"parentId", &SaveEntityInput::parentId},
                         std::pair {"classification", &SaveEntityInput::classification}}) {
                    if (in.contains(key) && in[key].is_string())
                        input.*member = in[key].get<std::string>();
                }
                if (in.contains("data"))
                    input.data = in["data"];
                // A new record of a numbered kind takes the platform's number
                // when it answers; the writer gives the provisional one else.
                input = co_await numbers.numbered(std::move(input));
                co_return HALVERN_CO_TRY(service.saveEntity(input)).toJson();
            });
        commands.add(CommandSpec {"workspace.lifecycleEntity",
                         Type::object({required("entityType", t.entityType), required("entityId", t.text),
                             required("action", t.lifecycle)}),
                         t.entity, commands::Callers::Both, "Archives, restores, deletes or undeletes a record."},
            [&service, &auth](Args args) -> Task<Result<Json>> {
                auto action = *LIFECYCLE_ACTIONS.find(args["action"].get<std::string>());
                // Delete and RestoreDeleted need the delete permission. Other lifecycle actions
                // are not checked here and are left to the service.
                if (action == LifecycleAction::Delete || action == LifecycleAction::RestoreDeleted)
                    HALVERN_CO_TRY(permissions::assertPermission(auth.get().permissions, permissions::Permission::CAN_DELETE));
                auto type = args["entityType"].get<std::string>();
                auto id = args["entityId"].get<std::string>();
                // Deleted and archived records are found too: they are what
                // restore and restore_deleted act on.
                auto entity = HALVERN_CO_TRY(service.getEntity(type, id));
                if (!entity)
                    co_return Error::notFound(fmt::format("No {} record \"{}\" on this device.", lowerType(type), id));
                co_return HALVERN_CO_TRY(service.lifecycleEntity(*entity, action)).toJson();
            });
        commands.add(CommandSpec {"workspace.transitionEntity",
                         Type::object({required("entityType", t.entityType), required("entityId", t.text),
                             required("action", t.text, "The workflow action word, recorded in the audit trail."),
                             required("to", t.text, "The new status."),
                             optional("extraData", Type::record(Type::any()), "Fields set with the move.")}),
                         t.entity},
            [&service](Args args) -> Task<Result<Json>> {
                // The record is read fresh from storage. An extraData object may set fields, but
                // the stored record is the base.
                auto entity = HALVERN_CO_TRY(namedEntity(service, args));
                // A record with catalogue workflow actions moves only through
                // them, so that their permission and from-status checks
                // cannot be stepped around.
                if (const auto* config = catalogue::catalogue().find(entity.entityType); config && !config->workflow.empty())
                    co_return Error::invalidArgument(fmt::format("{} records move through their workflow actions "
                                                                 "(workspace.runWorkflowAction).",
                                                         config->title))
                        .withReason("workflow.use_action");
                // Without extraData, an empty object is passed, so no extra fields are set.
                co_return HALVERN_CO_TRY(service.transitionEntity(entity, args["action"].get<std::string>(),
                                             args["to"].get<std::string>(),
                                             args.contains("extraData") ? args["extraData"] : Json::object()))
                    .toJson();
            });
        // The catalogue's rules, run by name: the page only chooses which
        // buttons to show; the core checks the action, the permission and
        // the record's status.
        const Type recordKey = Type::object({required("entityType", t.entityType), required("entityId", t.text)});
        commands.add(CommandSpec {"workspace.runWorkflowAction",
                         Type::object({required("entityType", t.entityType), required("entityId", t.text),
                             required("action", t.text, "The action word of the entry's workflow.")}),
                         t.entity, commands::Callers::Both,
                         "Runs a workflow action of the record's catalogue entry and answers the saved record."},
            [&service](Args args) -> Task<Result<Json>> {
                auto entity = HALVERN_CO_TRY(namedEntity(service, args));
                // The page's action word is checked by runWorkflowAction against the catalogue
                // entry, the permission and the status.
                co_return HALVERN_CO_TRY(service.runWorkflowAction(entity, args["action"].get<std::string>())).toJson();
            });
        commands.add(CommandSpec {"workspace.signEntity",
                         Type::object({required("entityType", t.entityType), required("entityId", t.text),
                             required("role", t.text, "A signing role of the entry (SIGNATURE_ROLES).")}),
                         t.entity, commands::Callers::Both,
                         "Signs the record as the current user in the role; one signature per role and user."},
            [&service](Args args) -> Task<Result<Json>> {
                auto entity = HALVERN_CO_TRY(namedEntity(service, args));
                // The role is checked by signEntity against the entry's signing roles. A second
                // signature by the same user in the same role answers a conflict.
                co_return HALVERN_CO_TRY(service.signEntity(entity, args["role"].get<std::string>())).toJson();
            });
        commands.add(CommandSpec {"workspace.newRevision", recordKey, t.entity, commands::Callers::Both,
                         "Starts a fresh approval cycle of a record that is immutable when signed."},
            [&service](Args args) -> Task<Result<Json>> {
                auto entity = HALVERN_CO_TRY(namedEntity(service, args));
                // newRevision refuses unsigned records and types that are not immutable when
                // signed.
                co_return HALVERN_CO_TRY(service.newRevision(entity)).toJson();
            });
        commands.add(CommandSpec {"workspace.searchAll",
                         Type::object({required("q", t.text),
                             optional("types", Type::array(t.entityType), "Only these kinds (PROJECT for projects)."),
                             optional("classification", t.classification),
                             optional("limit", Type::integer(), "At most this many hits (1 to 1000; 200).")}),
                         Type::array(t.searchHit), commands::Callers::Both,
                         "Projects and records whose name or text contains q (letter case ignored), newest first."},
            [&service, &auth](Args args) -> Task<Result<Json>> {
                HALVERN_CO_TRY(requireView(auth));
                SearchOptions options;
                // Only options that are present are set, and the rest keep the SearchOptions
                // defaults.
                if (args.contains("types"))
                    options.types = args["types"].get<std::vector<std::string>>();
                if (args.contains("classification"))
                    options.classification = args["classification"].get<std::string>();
                if (args.contains("limit"))
                    options.limit = args["limit"].get<std::int64_t>();
                auto q = args["q"].get<std::string>();
                // The limit counts bytes of the UTF-8 string. For example, 300 two-byte characters
                // are 600 bytes and are refused.
                if (q.size() > 500)
                    co_return Error::invalidArgument("A search is at most 500 characters.");
                Json hits = Json::array();
                // Hits are converted one by one, in the order searchAll returns them.
                for (const auto& hit : HALVERN_CO_TRY(service.searchAll(q, options)))
                    hits.push_back(hit.toJson());
                co_return hits;
            });
        commands.add(CommandSpec {"workspace.activityForProject",
                         Type::object({required("projectId", t.text), optional("limit", Type::integer())}),
                         Type::array(t.auditEvent), commands::Callers::Both,
                         "The project's latest audit entries, newest first."},
            [&service, &auth](Args args) -> Task<Result<Json>> {
                HALVERN_CO_TRY(requireView(auth));
                // A missing limit becomes 100 and is then clamped into 1 to 500. For example, 0
                // becomes 1 and 2000 becomes 500.
                auto limit = args.contains("limit") ? args["limit"].get<std::int64_t>() : 100;
                Json events = Json::array();
                for (const auto& event : HALVERN_CO_TRY(
                         service.activityForProject(args["projectId"].get<std::string>(), std::clamp<std::int64_t>(limit, 1, 500))))
                    events.push_back(event.toJson());
                co_return events;
            });
    };
    return definition;
}

} // namespace halvern::workspace

namespace halvern::workspace {

const WorkspaceTypes& workspaceTypes()
{
    // A function-local static is built on first use and then shared by every command that reads
    // the types.
    static const WorkspaceTypes types;
    return types;
}

} // namespace halvern::workspace
