/*
 * Registers the documents area. It declares the DOCUMENT kind with its three check-out fields as
 * operation fields, provides a DocumentService built on the record writer, and adds the check-out
 * and check-in commands. Both commands load the named entity through WorkspaceService, hand it to
 * the service, and answer with the written entity as JSON. Any failure along the way is returned
 * as the command's error.
 */
#include "documents/DocumentsModule.h"

#include "commands/CommandRegistry.h"
#include "documents/DocumentService.h"
#include "records/RecordKind.h"
#include "workspace/RecordWriter.h"
#include "workspace/WorkspaceService.h"
#include "workspace/WorkspaceTypes.h"

#include <fmt/format.h>

namespace halvern::documents {

namespace {

using commands::CommandSpec;
using commands::Type;
using commands::optional;
using commands::required;

Result<void> declareKinds(records::KindCatalogue& kinds)
{
    auto document = records::ownedKind(records::EntityType::Document, "documents");
    // Each of the three fields is declared as an operation field needing CAN_EDIT.
    for (const char* field : {"checkedOutBy", "checkedOutAt", "versionHistory"})
        document.operationFields.push_back({field, {permissions::Permission::CAN_EDIT}, std::nullopt});
    return kinds.declare(std::move(document));
}

Result<database::ModuleEntity> namedDocument(workspace::WorkspaceService& workspace, const Json& args)
{
    // The commands' input types require entityId as text, which this read relies on.
    auto id = args["entityId"].get<std::string>();
    // A lookup failure propagates unchanged; a lookup that succeeds with no entity becomes a
    // not-found error naming the id.
    auto found = HALVERN_TRY(workspace.getEntity("DOCUMENT", id));
    if (!found)
        return Error::notFound(fmt::format("No document \"{}\" on this device.", id));
    return *found;
}

} // namespace

module::Definition module()
{
    module::Definition definition;
    definition.area = "documents";
    definition.provides = {module::ServiceKey::of<DocumentService>("documents::DocumentService")};
    definition.needs = {module::ServiceKey::of<workspace::RecordWriter>("workspace::RecordWriter"),
        module::ServiceKey::of<workspace::WorkspaceService>("workspace::WorkspaceService")};
    definition.declareKinds = declareKinds;
    definition.install = [](module::ModuleContext& context) {
        auto& workspace = context.need<workspace::WorkspaceService>();
        // The service is provided before the commands are added, because both handlers capture the
        // reference returned here.
        auto& service = context.provide(std::make_unique<DocumentService>(context.need<workspace::RecordWriter>()));
        const auto& t = workspace::workspaceTypes();
        auto& commands = context.commands();
        using Args = const Json&;
        commands.add(CommandSpec {"documents.checkOut", Type::object({required("entityId", t.text)}), t.entity,
                         commands::Callers::Both, "Marks the document as checked out by the user, now."},
            [&service, &workspace](Args args) -> Task<Result<Json>> {
                auto doc = HALVERN_CO_TRY(namedDocument(workspace, args));
                co_return HALVERN_CO_TRY(service.checkOut(doc)).toJson();
            });
        commands.add(CommandSpec {"documents.checkIn",
                         Type::object({required("entityId", t.text), optional("note", t.nullableText)}), t.entity,
                         commands::Callers::Both, "Checks the document back in as its next version."},
            [&service, &workspace](Args args) -> Task<Result<Json>> {
                auto doc = HALVERN_CO_TRY(namedDocument(workspace, args));
                // Only a string note is passed on. A null or absent note leaves it empty, and the
                // history entry then stores a null note.
                std::optional<std::string> note;
                if (args.contains("note") && args["note"].is_string())
                    note = args["note"].get<std::string>();
                co_return HALVERN_CO_TRY(service.checkIn(doc, note)).toJson();
            });
    };
    return definition;
}

} // namespace halvern::documents
