/*
 * Builds the projects area's module definition: it declares the PROJECT kind with its numbering
 * scheme, names the services the area provides and needs, and on install wires ProjectService, a
 * sync client and ProjectNumbering together before registering the `projects.` commands. Each
 * command checks the caller's permission first, resolves the named project through the service,
 * and returns the service's result as JSON. Saving goes through the numbering object only for a
 * new project, so a stored project's number is never re-prepared here. The command lambdas capture
 * the service, writer, numbering and auth objects by reference.
 */
#include "projects/ProjectsModule.h"

#include "commands/CommandRegistry.h"
#include "http/HttpClient.h"
#include "identity/AuthState.h"
#include "native/SaveDialog.h"
#include "network/NetworkMonitor.h"
#include "permissions/Permissions.h"
#include "projects/Numbering.h"
#include "projects/ProjectQueryCommands.h"
#include "projects/ProjectService.h"
#include "records/RecordKind.h"
#include "settings/SettingsService.h"
#include "sync/SyncClient.h"
#include "workspace/RecordWriter.h"
#include "workspace/WorkspaceService.h"
#include "workspace/WorkspaceTypes.h"

#include <fmt/format.h>

namespace halvern::projects {

namespace {

using commands::CommandSpec;
using commands::Type;
using commands::optional;
using commands::required;
using database::Project;

// Declares PROJECT as owned by "projects". ownedKind keeps the generic deletion, conflict and
// workflow rules drawn from the catalogue and changes only the owner; a second declaration of
// PROJECT, or of the "project" scheme, is refused by the catalogue.
Result<void> declareKinds(records::KindCatalogue& kinds)
{
    auto project = records::ownedKind(records::EntityType::Project, "projects");
    // PRJ-000001, one counter for the life of the workspace, in `code`.
    project.numbering = records::NumberingScheme {"project", "PRJ", false, "code", true};
    return kinds.declare(std::move(project));
}

// Turns "not held here" into a notFound error that names the id, so callers get either a project
// or an error. An error from get itself is passed on unchanged.
Result<Project> namedProject(ProjectService& service, const std::string& id)
{
    auto found = HALVERN_TRY(service.get(id));
    if (!found)
        return Error::notFound(fmt::format("No project \"{}\" on this device.", id));
    return *found;
}

} // namespace

module::Definition module()
{
    // The definition is filled field by field and returned by value; install runs later, with the
    // context the needs are resolved from.
    module::Definition definition;
    definition.area = "projects";
    definition.provides = {module::ServiceKey::of<ProjectService>("projects::ProjectService")};
    // Every service fetched with context.need inside install is listed here.
    definition.needs = {module::ServiceKey::of<identity::AuthState>("identity::AuthState"),
        module::ServiceKey::of<http::HttpClient>("http::HttpClient"),
        module::ServiceKey::of<native::SaveDialogs>("native::SaveDialogs"),
        module::ServiceKey::of<workspace::RecordWriter>("workspace::RecordWriter"),
        module::ServiceKey::of<workspace::WorkspaceService>("workspace::WorkspaceService"),
        module::ServiceKey::of<settings::SettingsService>("settings::SettingsService"),
        module::ServiceKey::of<api::PlatformApi>("api::PlatformApi"),
        module::ServiceKey::of<network::NetworkMonitor>("network::NetworkMonitor")};
    definition.declareKinds = declareKinds;
    // Order matters: the service is provided first, the sync client is kept before the numbering
    // that takes it, and setNumbering runs only once the numbering exists. Otherwise save would
    // number new projects with no numbering set.
    definition.install = [](module::ModuleContext& context) {
        auto& auth = context.need<identity::AuthState>();
        auto& writer = context.need<workspace::RecordWriter>();
        auto& service = context.provide(
            std::make_unique<ProjectService>(writer, context.need<workspace::WorkspaceService>()));
        auto& client = context.keep(std::make_unique<sync::SyncClient>(context.need<api::PlatformApi>()));
        auto& numbering = context.keep(
            std::make_unique<ProjectNumbering>(context.need<settings::SettingsService>(), client, writer));
        service.setNumbering(&numbering);
        // Numbering may reach the platform only when the device is online and the platform is not
        // reported unreachable.
        numbering.setReachable([&network = context.need<network::NetworkMonitor>()] {
            const auto& state = network.state();
            return state.isOnline && state.isPlatformReachable != false;
        });
        const auto& t = workspace::workspaceTypes();
        auto& commands = context.commands();
        using Args = const Json&;
        installQueryCommands(context);

        commands.add(CommandSpec {"projects.listDeleted", Type::object({optional("page", t.pageRequest)}),
                         t.projectPage, commands::Callers::Both, "Deleted projects, for the Deleted Items screen."},
            [&service](Args args) -> Task<Result<Json>> {
                // A missing "page" passes null to PageRequest::fromJson, so the default page is
                // decided there, and a malformed one fails before the service is called.
                auto page = HALVERN_CO_TRY(
                    database::PageRequest::fromJson(args.contains("page") ? args["page"] : Json(nullptr)));
                co_return HALVERN_CO_TRY(service.listDeleted(page)).toJson();
            });
        commands.add(CommandSpec {"projects.save",
                         Type::object({required("project", Type::record(Type::any()),
                             "The fields to set; with an id, the stored project is changed.")}),
                         t.project, commands::Callers::Both,
                         "Creates a project (with its default folders) or changes one."},
            [&service, &writer, &numbering, &auth](Args args) -> Task<Result<Json>> {
                // Editing permission is checked before anything is read, so a refused caller
                // learns nothing about stored projects.
                HALVERN_CO_TRY(permissions::assertPermission(auth.get().permissions, permissions::Permission::CAN_EDIT));
                Json fields = args["project"];
                // Stamps, versions, the lifecycle flags and whether the number
                // is provisional are the core's own.
                for (const char* key : {"orgId", "version", "updatedAt", "deletedAt", "archived", "numberProvisional"})
                    fields.erase(key);
                std::optional<Project> existing;
                // Only a string id is looked up. An id that is absent, not a string, or not stored
                // leaves `existing` empty, so the save is treated as a new project and goes
                // through numbering.
                if (fields.contains("id") && fields["id"].is_string()) {
                    auto* repositories = HALVERN_CO_TRY(writer.repositories());
                    existing = HALVERN_CO_TRY(repositories->projects.get(fields["id"].get<std::string>()));
                    // A stored project this device may not hold locally is reported as not found,
                    // with the same answer as an absent one.
                    if (existing && !writer.mayStoreLocally(existing->classification))
                        co_return Error::notFound("No such project on this device.");
                }
                // prepareNew is awaited and may change the fields, for example by giving them a
                // code, before service.save applies the numbering rules described on save.
                if (!existing)
                    fields = co_await numbering.prepareNew(std::move(fields));
                co_return HALVERN_CO_TRY(service.save(fields, existing)).toJson();
            });
        commands.add(CommandSpec {"projects.setArchived",
                         Type::object({required("projectId", t.text), required("archived", Type::boolean())}), t.project},
            [&service, &auth](Args args) -> Task<Result<Json>> {
                HALVERN_CO_TRY(permissions::assertPermission(auth.get().permissions, permissions::Permission::CAN_EDIT));
                // setArchived needs edit permission and not delete permission; `archived` is
                // required as a boolean by the command's type.
                auto project = HALVERN_CO_TRY(namedProject(service, args["projectId"].get<std::string>()));
                co_return HALVERN_CO_TRY(service.setArchived(project, args["archived"].get<bool>())).toJson();
            });
        commands.add(CommandSpec {"projects.delete", Type::object({required("projectId", t.text)}), t.project,
                         commands::Callers::Both,
                         "Soft-deletes the project and its active records, all or nothing; refused while it holds "
                         "protected records."},
            [&service, &auth](Args args) -> Task<Result<Json>> {
                // Deleting needs CAN_DELETE. The service then checks deletion protection and the
                // guards, so this permission alone does not let a delete through.
                HALVERN_CO_TRY(permissions::assertPermission(auth.get().permissions, permissions::Permission::CAN_DELETE));
                auto project = HALVERN_CO_TRY(namedProject(service, args["projectId"].get<std::string>()));
                co_return HALVERN_CO_TRY(service.remove(project)).toJson();
            });
        commands.add(CommandSpec {"projects.restore", Type::object({required("projectId", t.text)}), t.project},
            [&service, &auth](Args args) -> Task<Result<Json>> {
                // Restoring is gated by the same CAN_DELETE permission as deleting.
                HALVERN_CO_TRY(permissions::assertPermission(auth.get().permissions, permissions::Permission::CAN_DELETE));
                auto project = HALVERN_CO_TRY(namedProject(service, args["projectId"].get<std::string>()));
                co_return HALVERN_CO_TRY(service.restore(project)).toJson();
            });
        commands.add(CommandSpec {"projects.assessDeletion", Type::object({required("projectId", t.text)}),
                         t.assessment},
            [&service, &auth](Args args) -> Task<Result<Json>> {
                // Assessing needs only view permission. The id is passed straight to the service,
                // without the namedProject lookup the other commands do.
                HALVERN_CO_TRY(permissions::assertPermission(auth.get().permissions, permissions::Permission::CAN_VIEW));
                co_return HALVERN_CO_TRY(service.assessDeletion(args["projectId"].get<std::string>())).toJson();
            });
    };
    return definition;
}

} // namespace halvern::projects
