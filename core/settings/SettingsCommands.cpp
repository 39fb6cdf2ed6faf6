/*
 * Registers the settings area with the module system. It needs the data layer and provides a
 * SettingsService built from the build-time AppConfig and a callback that fetches the repositories
 * when asked. Installing adds a startup step that loads the stored document unless it is already
 * loaded. It forwards every state change as the settings state event and exposes the get,
 * setSection and resetToDefaults commands. The commands and the event share the schema built from
 * the settings rules.
 */
#include "settings/SettingsCommands.h"

#include "database/DataLayer.h"
#include "settings/SettingsService.h"

namespace halvern::settings {

module::Definition module()
{
    using commands::CommandSpec;
    using commands::Type;
    using commands::required;
    // Built once here and copied into the install closure by [=], so the schemas stay alive after
    // this function returns.
    auto document = settingsDocumentType();
    auto state = Type::object({required("settings", document),
        required("loaded", Type::boolean(), "True once the stored document has been read.")})
                     .named("SettingsState", "The observable settings state.");

    module::Definition definition;
    definition.area = "settings";
    definition.provides = {module::ServiceKey::of<SettingsService>("settings::SettingsService")};
    definition.needs = {module::ServiceKey::of<database::DataLayer>("database::DataLayer")};
    definition.install = [=](module::ModuleContext& context) {
        auto& data = context.need<database::DataLayer>();
        auto& service = context.provide(std::make_unique<SettingsService>(
            AppConfig::fromBuild(), [&data]() -> Result<database::Repositories*> { return data.repositories(); }));
        context.startup().add("settings", [&service]() -> Task<Result<void>> {
            // The loaded test keeps the startup step from reading the stored document a second
            // time.
            if (!service.state().loaded)
                HALVERN_CO_TRY(service.loadSettings());
            co_return Result<void> {};
        });

        auto& commands = context.commands();
        commands.declareEvent({std::string(kSettingsStateEvent), state, "Every change of the settings state."});
        // Each state the service reports is emitted as JSON under kSettingsStateEvent, matching
        // the state type declared above.
        service.subscribe(
            [events = &context.events()](const SettingsState& value) { events->emit(kSettingsStateEvent, value.toJson()); });

        commands.add(CommandSpec {"settings.get", Type::object({}), state},
            [&service](const Json&) -> Task<Result<Json>> { co_return service.state().toJson(); });
        commands.add(CommandSpec {"settings.setSection",
                         Type::object({required("section", settingsSectionType()),
                             required("patch", Type::record(Type::any()), "The fields to change, by name.")}),
                         document, commands::Callers::Both,
                         "Changes fields of one section; the answer holds the values as stored (normalised)."},
            [&service](const Json& args) -> Task<Result<Json>> {
                // Answers with the document as stored after normalisation, not the patch as sent;
                // a refusal from the service becomes the command's error.
                auto settings = HALVERN_CO_TRY(service.setSection(args["section"].get<std::string>(), args["patch"]));
                co_return settings.document();
            });
        commands.add(CommandSpec {"settings.resetToDefaults", Type::object({}), document},
            [&service](const Json&) -> Task<Result<Json>> {
                co_return HALVERN_CO_TRY(service.resetToDefaults()).document();
            });
    };
    return definition;
}

} // namespace halvern::settings
