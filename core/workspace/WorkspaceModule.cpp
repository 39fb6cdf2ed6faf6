#include "workspace/WorkspaceModule.h"

#include "commands/CommandRegistry.h"
#include "database/DataLayer.h"
#include "identity/AuthState.h"
#include "policy/PolicyModule.h"
#include "settings/SettingsService.h"
#include "sync/ChangeQueue.h"
#include "workspace/NumberingPush.h"
#include "workspace/WorkspaceService.h"

#include <fmt/format.h>

namespace halvern::workspace {

namespace {

using commands::CommandSpec;
using commands::Type;
using commands::optional;
using commands::required;
using database::ModuleEntity;
using database::Project;

WorkspaceSession sessionOf(const identity::AuthStateValue& auth)
{
    WorkspaceSession session;
    if (auth.session) {
        session.userId = auth.session->user.id;
        session.userName = auth.session->user.name;
        session.tenantId = auth.session->tenantId;
    }
    session.permissions = auth.permissions;
    session.deviceTrust = auth.deviceTrust;
    return session;
}

struct Types {
    Type entityType = Type::literal(entityTypeKeys()).named("EntityType", "Every kind of workspace record.");
    Type classification = policy::classificationType();
    Type text = Type::text();
    Type nullableText = Type::text().orNull();
    Type entity = Type::object({required("id", text, "This device's row id."), required("entityType", entityType),
                                   required("entityId", text, "The business id, unique per type; the sync record id."),
                                   required("organizationId", text), required("projectId", nullableText),
                                   required("parentId", nullableText), required("name", text),
                                   required("classification", classification), required("syncVersion", Type::integer()),
                                   required("data", Type::record(Type::any())), required("createdAt", text),
                                   required("updatedAt", text), required("createdBy", nullableText),
                                   required("updatedBy", nullableText), required("archived", Type::boolean()),
                                   required("deleted", Type::boolean())})
                      .named("ModuleEntity", "One workspace record; module fields live in `data`.");
    Type project = Type::object({required("id", text), required("orgId", text), required("name", text),
                                    required("code", nullableText), required("clientName", nullableText),
                                    required("address", nullableText), required("status", text),
                                    required("startDate", nullableText), required("endDate", nullableText),
                                    required("budgetCents", Type::integer().orNull()), required("version", Type::integer()),
                                    required("updatedAt", text), required("deletedAt", nullableText),
                                    required("classification", classification), required("projectType", nullableText),
                                    required("tags", Type::array(text)), required("description", nullableText),
                                    required("targetEndDate", nullableText), required("archived", Type::boolean()),
                                    required("clientContactId", nullableText), required("tenderSubmittedDate", nullableText),
                                    required("awardDate", nullableText), required("lotNumber", nullableText),
                                    required("clientId", nullableText), required("state", nullableText),
                                    required("latitude", Type::number().orNull()), required("longitude", Type::number().orNull()),
                                    required("numberProvisional", Type::boolean())})
                       .named("Project");
    Type pageRequest = Type::object({optional("limit", Type::integer(), "1 to 1000; 200 when left out."),
                                        optional("cursor", nullableText, "The nextCursor of the previous page.")})
                           .named("PageRequest");
    Type entityPage = Type::object({required("items", Type::array(entity)), required("nextCursor", nullableText)})
                          .named("ModuleEntityPage");
    Type projectPage = Type::object({required("items", Type::array(project)), required("nextCursor", nullableText)})
                           .named("ProjectPage");
    Type entityFilter = Type::object({optional("entityType", entityType),
                                         optional("projectId", nullableText, "Null: records without a project."),
                                         optional("parentId", nullableText), optional("classification", classification),
                                         optional("includeArchived", Type::boolean()),
                                         optional("includeDeleted", Type::boolean()),
                                         optional("search", text, "Part of the name or of a text value in data."),
                                         optional("tag", text)})
                            .named("EntityFilter");
    Type saveInput = Type::object({required("entityType", entityType),
                                      optional("entityId", text, "The record to change; a new record when left out."),
                                      optional("projectId", nullableText), optional("parentId", nullableText),
                                      required("name", text), optional("classification", classification),
                                      optional("data", Type::record(Type::any()), "Replaces the stored data whole.")})
                         .named("SaveEntityInput");
    Type recordRef = Type::object({required("entityType", entityType), required("entityId", text)});
    Type lifecycle = Type::literal({"archive", "restore", "delete", "restore_deleted"}).named("LifecycleAction");
    Type searchHit = Type::object({required("kind", entityType), required("id", text), required("title", text),
                                      required("subtitle", nullableText), required("projectId", nullableText),
                                      required("classification", text), required("updatedAt", text)})
                         .named("SearchHit");
    Type typeCount = Type::object({required("type", entityType), required("count", Type::integer())}).named("TypeCount");
    Type assessment = Type::object({required("canDelete", Type::boolean()), required("blockers", Type::array(typeCount)),
                                       required("dependents", Type::array(typeCount))})
                          .named("DeletionAssessment");
    Type auditEvent = Type::object({required("id", text), required("actor", nullableText), required("action", text),
                                       required("entityType", nullableText), required("entityId", nullableText),
                                       required("metadata", nullableText, "JSON text."), required("createdAt", text)})
                          .named("AuditEvent");
};

Result<database::PageRequest> pageOf(const Json& args)
{
    return database::PageRequest::fromJson(args.contains("page") ? args["page"] : Json(nullptr));
}

Result<void> requireView(const identity::AuthState& auth)
{
    return permissions::assertPermission(auth.get().permissions, permissions::Permission::CAN_VIEW);
}

// The record the page names, read here: a record sent by the page is never
// taken as the stored one.
Result<ModuleEntity> namedEntity(WorkspaceService& service, const Json& args)
{
    auto type = args["entityType"].get<std::string>();
    auto id = args["entityId"].get<std::string>();
    auto found = HALVERN_TRY(service.getEntity(type, id));
    if (!found)
        return Error::notFound(fmt::format("No {} record \"{}\" on this device.", lowerType(type), id));
    return *found;
}

Result<Project> namedProject(WorkspaceService& service, database::DataLayer& data, const std::string& id)
{
    auto* repositories = HALVERN_TRY(data.repositories());
    auto found = HALVERN_TRY(repositories->projects.get(id));
    if (!found || !service.mayStoreLocally(found->classification))
        return Error::notFound(fmt::format("No project \"{}\" on this device.", id));
    return *found;
}

} // namespace

module::Definition module()
{
    module::Definition definition;
    definition.area = "workspace";
    definition.provides = {module::ServiceKey::of<WorkspaceService>("workspace::WorkspaceService")};
    definition.needs = {module::ServiceKey::of<database::DataLayer>("database::DataLayer"),
        module::ServiceKey::of<identity::AuthState>("identity::AuthState"),
        module::ServiceKey::of<sync::ChangeQueue>("sync::ChangeQueue"),
        module::ServiceKey::of<settings::SettingsService>("settings::SettingsService"),
        module::ServiceKey::of<Clock>("Clock")};
    definition.install = [](module::ModuleContext& context) {
        auto& data = context.need<database::DataLayer>();
        auto& auth = context.need<identity::AuthState>();
        auto& settingsService = context.need<settings::SettingsService>();
        auto& service = context.provide(std::make_unique<WorkspaceService>(
            [&data]() -> Result<database::Repositories*> { return data.repositories(); },
            context.need<sync::ChangeQueue>(), context.need<Clock>(), [&auth] { return sessionOf(auth.get()); }));

        settingsService.onNumberingChange([&service, &settingsService](const std::string& section, const Json& patch) {
            pushNumberingConfigurations(service, section, patch, settingsService.current());
        });

        const Types t;
        auto& commands = context.commands();
        using Args = const Json&;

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
                co_return found ? found->toJson() : Json(nullptr);
            });
        commands.add(CommandSpec {"workspace.listDeletedEntities", Type::object({optional("page", t.pageRequest)}),
                         t.entityPage, commands::Callers::Both, "Deleted records (archived ones left out)."},
            [&service, &auth](Args args) -> Task<Result<Json>> {
                HALVERN_CO_TRY(requireView(auth));
                co_return HALVERN_CO_TRY(service.listDeletedEntities(HALVERN_CO_TRY(pageOf(args)))).toJson();
            });
        commands.add(CommandSpec {"workspace.listDeletedProjects", Type::object({optional("page", t.pageRequest)}),
                         t.projectPage},
            [&service, &auth](Args args) -> Task<Result<Json>> {
                HALVERN_CO_TRY(requireView(auth));
                co_return HALVERN_CO_TRY(service.listDeletedProjects(HALVERN_CO_TRY(pageOf(args)))).toJson();
            });
        commands.add(CommandSpec {"workspace.saveEntity", Type::object({required("input", t.saveInput)}), t.entity,
                         commands::Callers::Both,
                         "Creates the record, or changes the stored one with the same type and entityId."},
            [&service](Args args) -> Task<Result<Json>> {
                const auto& in = args["input"];
                SaveEntityInput input;
                input.entityType = in["entityType"].get<std::string>();
                input.name = in["name"].get<std::string>();
                for (auto [key, member] : {std::pair {"entityId", &SaveEntityInput::entityId},
                         std::pair {"projectId", &SaveEntityInput::projectId},
                         std::pair {"parentId", &SaveEntityInput::parentId},
                         std::pair {"classification", &SaveEntityInput::classification}}) {
                    if (in.contains(key) && in[key].is_string())
                        input.*member = in[key].get<std::string>();
                }
                if (in.contains("data"))
                    input.data = in["data"];
                co_return HALVERN_CO_TRY(service.saveEntity(input)).toJson();
            });
        commands.add(CommandSpec {"workspace.lifecycleEntity",
                         Type::object({required("entityType", t.entityType), required("entityId", t.text),
                             required("action", t.lifecycle)}),
                         t.entity, commands::Callers::Both, "Archives, restores, deletes or undeletes a record."},
            [&service, &auth](Args args) -> Task<Result<Json>> {
                auto action = *LIFECYCLE_ACTIONS.find(args["action"].get<std::string>());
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
                auto entity = HALVERN_CO_TRY(namedEntity(service, args));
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
                co_return HALVERN_CO_TRY(service.runWorkflowAction(entity, args["action"].get<std::string>())).toJson();
            });
        commands.add(CommandSpec {"workspace.signEntity",
                         Type::object({required("entityType", t.entityType), required("entityId", t.text),
                             required("role", t.text, "A signing role of the entry (SIGNATURE_ROLES).")}),
                         t.entity, commands::Callers::Both,
                         "Signs the record as the current user in the role; one signature per role and user."},
            [&service](Args args) -> Task<Result<Json>> {
                auto entity = HALVERN_CO_TRY(namedEntity(service, args));
                co_return HALVERN_CO_TRY(service.signEntity(entity, args["role"].get<std::string>())).toJson();
            });
        commands.add(CommandSpec {"workspace.newRevision", recordKey, t.entity, commands::Callers::Both,
                         "Starts a fresh approval cycle of a record that is immutable when signed."},
            [&service](Args args) -> Task<Result<Json>> {
                auto entity = HALVERN_CO_TRY(namedEntity(service, args));
                co_return HALVERN_CO_TRY(service.newRevision(entity)).toJson();
            });
        commands.add(CommandSpec {"workspace.clockIn", Type::object({optional("projectId", t.nullableText)}), t.entity},
            [&service](Args args) -> Task<Result<Json>> {
                std::optional<std::string> projectId;
                if (args.contains("projectId") && args["projectId"].is_string())
                    projectId = args["projectId"].get<std::string>();
                co_return HALVERN_CO_TRY(service.clockIn(projectId)).toJson();
            });
        commands.add(CommandSpec {"workspace.clockOut", Type::object({}), t.entity.orNull(), commands::Callers::Both,
                         "Closes the user's open timesheet; null when none is open."},
            [&service](Args) -> Task<Result<Json>> {
                auto closed = HALVERN_CO_TRY(service.clockOut());
                co_return closed ? closed->toJson() : Json(nullptr);
            });
        commands.add(CommandSpec {"workspace.checkOutDocument", Type::object({required("entityId", t.text)}), t.entity},
            [&service](Args args) -> Task<Result<Json>> {
                auto doc = HALVERN_CO_TRY(namedEntity(service, Json {{"entityType", "DOCUMENT"}, {"entityId", args["entityId"]}}));
                co_return HALVERN_CO_TRY(service.checkOutDocument(doc)).toJson();
            });
        commands.add(CommandSpec {"workspace.checkInDocument",
                         Type::object({required("entityId", t.text), optional("note", t.nullableText)}), t.entity},
            [&service](Args args) -> Task<Result<Json>> {
                auto doc = HALVERN_CO_TRY(namedEntity(service, Json {{"entityType", "DOCUMENT"}, {"entityId", args["entityId"]}}));
                std::optional<std::string> note;
                if (args.contains("note") && args["note"].is_string())
                    note = args["note"].get<std::string>();
                co_return HALVERN_CO_TRY(service.checkInDocument(doc, note)).toJson();
            });
        commands.add(CommandSpec {"workspace.saveProject",
                         Type::object({required("project", Type::record(Type::any()),
                             "The fields to set; with an id, the stored project is changed.")}),
                         t.project, commands::Callers::Both,
                         "Creates a project (with its default folders) or changes one."},
            [&service, &data](Args args) -> Task<Result<Json>> {
                Json fields = args["project"];
                // Stamps, versions and the lifecycle flags are the core's own.
                for (const char* key : {"orgId", "version", "updatedAt", "deletedAt", "archived"})
                    fields.erase(key);
                std::optional<Project> existing;
                if (fields.contains("id") && fields["id"].is_string()) {
                    auto* repositories = HALVERN_CO_TRY(data.repositories());
                    existing = HALVERN_CO_TRY(repositories->projects.get(fields["id"].get<std::string>()));
                    if (existing && !service.mayStoreLocally(existing->classification))
                        co_return Error::notFound("No such project on this device.");
                }
                co_return HALVERN_CO_TRY(service.saveProject(fields, existing)).toJson();
            });
        commands.add(CommandSpec {"workspace.setProjectArchived",
                         Type::object({required("projectId", t.text), required("archived", Type::boolean())}), t.project},
            [&service, &data](Args args) -> Task<Result<Json>> {
                auto project = HALVERN_CO_TRY(namedProject(service, data, args["projectId"].get<std::string>()));
                co_return HALVERN_CO_TRY(service.setProjectArchived(project, args["archived"].get<bool>())).toJson();
            });
        commands.add(CommandSpec {"workspace.deleteProject", Type::object({required("projectId", t.text)}), t.project,
                         commands::Callers::Both,
                         "Soft-deletes the project and its active records, all or nothing; refused while it holds "
                         "protected records."},
            [&service, &data, &auth](Args args) -> Task<Result<Json>> {
                HALVERN_CO_TRY(permissions::assertPermission(auth.get().permissions, permissions::Permission::CAN_DELETE));
                auto project = HALVERN_CO_TRY(namedProject(service, data, args["projectId"].get<std::string>()));
                co_return HALVERN_CO_TRY(service.deleteProject(project)).toJson();
            });
        commands.add(CommandSpec {"workspace.restoreProject", Type::object({required("projectId", t.text)}), t.project},
            [&service, &data, &auth](Args args) -> Task<Result<Json>> {
                HALVERN_CO_TRY(permissions::assertPermission(auth.get().permissions, permissions::Permission::CAN_DELETE));
                auto project = HALVERN_CO_TRY(namedProject(service, data, args["projectId"].get<std::string>()));
                co_return HALVERN_CO_TRY(service.restoreProject(project)).toJson();
            });
        commands.add(CommandSpec {"workspace.assessProjectDeletion", Type::object({required("projectId", t.text)}),
                         t.assessment},
            [&service, &auth](Args args) -> Task<Result<Json>> {
                HALVERN_CO_TRY(requireView(auth));
                co_return HALVERN_CO_TRY(service.assessProjectDeletion(args["projectId"].get<std::string>())).toJson();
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
                if (args.contains("types"))
                    options.types = args["types"].get<std::vector<std::string>>();
                if (args.contains("classification"))
                    options.classification = args["classification"].get<std::string>();
                if (args.contains("limit"))
                    options.limit = args["limit"].get<std::int64_t>();
                auto q = args["q"].get<std::string>();
                if (q.size() > 500)
                    co_return Error::invalidArgument("A search is at most 500 characters.");
                Json hits = Json::array();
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
