/*
 * Builds the definition of the database area. It provides a DataLayer made from the environment's
 * data directory, its in-memory flag and the Clock the area needs. It adds a start-up step named
 * database, which succeeds only when the layer's repositories can be obtained. It also registers
 * the database.open command, which runs the whole start-up before it answers with the layer's
 * open() result.
 */
#include "database/DatabaseModule.h"

#include "database/DataLayer.h"

namespace halvern::database {

module::Definition module()
{
    using commands::CommandSpec;
    using commands::Type;
    using commands::required;
    auto opened = Type::object({required("databasePath", Type::text(), "\":memory:\" in the demo session."),
        required("schemaVersion", Type::integer())})
                      .named("DatabaseOpened");

    module::Definition definition;
    definition.area = "database";
    definition.provides = {module::ServiceKey::of<DataLayer>("database::DataLayer")};
    definition.needs = {module::ServiceKey::of<Clock>("Clock")};
    definition.install = [=](module::ModuleContext& context) {
        const auto& environment = context.environment();
        auto& data = context.provide(std::make_unique<DataLayer>(environment.dataDir, environment.inMemory, context.need<Clock>()));
        context.startup().add("database", [&data]() -> Task<Result<void>> {
            HALVERN_CO_TRY(data.repositories());
            co_return Result<void> {};
        });
        auto& startup = context.startup();
        context.commands().add(CommandSpec {"database.open", Type::object({}), opened, commands::Callers::Both,
                                   "Runs the start-up: the database, the settings, the session of the last launch."},
            [&data, &startup](const Json&) -> Task<Result<Json>> {
                // A failing start-up step ends the command with that error, so open() is asked for
                // its answer only after every step has succeeded.
                HALVERN_CO_TRY(co_await startup.run());
                co_return data.open();
            });
    };
    return definition;
}

} // namespace halvern::database
