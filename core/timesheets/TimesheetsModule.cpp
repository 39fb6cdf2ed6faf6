/*
 * Registers the timesheets area. declareKinds adds the TIMESHEET kind with its numbering, and
 * install builds one TimesheetService on the RecordWriter the module needs, then exposes it as two
 * commands. The command handlers hold a reference to that service, so they rely on the context
 * keeping the provided object alive for as long as the commands can run.
 */
#include "timesheets/TimesheetsModule.h"

#include "commands/CommandRegistry.h"
#include "records/RecordKind.h"
#include "timesheets/TimesheetService.h"
#include "workspace/RecordWriter.h"
#include "workspace/WorkspaceTypes.h"

namespace halvern::timesheets {

namespace {

using commands::CommandSpec;
using commands::Type;
using commands::optional;

Result<void> declareKinds(records::KindCatalogue& kinds)
{
    auto timesheet = records::ownedKind(records::EntityType::Timesheet, "timesheets");
    timesheet.numbering = records::NumberingScheme {"timesheet", "TS", true, "timesheetNumber", false};
    return kinds.declare(std::move(timesheet));
}

} // namespace

module::Definition module()
{
    module::Definition definition;
    definition.area = "timesheets";
    definition.provides = {module::ServiceKey::of<TimesheetService>("timesheets::TimesheetService")};
    definition.needs = {module::ServiceKey::of<workspace::RecordWriter>("workspace::RecordWriter")};
    definition.declareKinds = declareKinds;
    definition.install = [](module::ModuleContext& context) {
        // The context takes the service and returns a reference to it, which both handlers
        // capture.
        auto& service = context.provide(std::make_unique<TimesheetService>(context.need<workspace::RecordWriter>()));
        const auto& t = workspace::workspaceTypes();
        auto& commands = context.commands();
        using Args = const Json&;
        commands.add(CommandSpec {"timesheets.clockIn", Type::object({optional("projectId", t.nullableText)}), t.entity,
                         commands::Callers::Both, "Opens a timesheet for today, clocked in now."},
            [&service](Args args) -> Task<Result<Json>> {
                // Only a string projectId is used; a missing, null or non-string value clocks in
                // without a project.
                std::optional<std::string> projectId;
                if (args.contains("projectId") && args["projectId"].is_string())
                    projectId = args["projectId"].get<std::string>();
                co_return HALVERN_CO_TRY(service.clockIn(projectId)).toJson();
            });
        commands.add(CommandSpec {"timesheets.clockOut", Type::object({}), t.entity.orNull(), commands::Callers::Both,
                         "Closes the user's open timesheet; null when none is open."},
            [&service](Args) -> Task<Result<Json>> {
                auto closed = HALVERN_CO_TRY(service.clockOut());
                // When nothing is open the command answers with a JSON null rather than an error.
                co_return closed ? closed->toJson() : Json(nullptr);
            });
    };
    return definition;
}

} // namespace halvern::timesheets
