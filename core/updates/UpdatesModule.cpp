#include "updates/UpdatesModule.h"

#include "base/AppInfo.h"
#include "base/EventBus.h"
#include "http/HttpClient.h"
#include "settings/SettingsService.h"
#include "updates/UpdateService.h"

namespace halvern::updates {

namespace {

// Describes the JSON of UpdateState::toJson for the commands and the event; every field is present
// in the shape, with null standing for an absent value.
commands::Type updateStateType()
{
    using commands::Type;
    using commands::required;
    return Type::object({
                            required("status", Type::literal({"idle", "checking", "available", "downloading", "ready", "error"})),
                            required("version", Type::text().orNull(), "The pending update's version."),
                            required("notes", Type::text().orNull(), "The pending update's release notes."),
                            required("error", Type::text().orNull()),
                            required("latestVersion", Type::text().orNull(), "The latest version seen."),
                            required("progress",
                                Type::object({required("receivedBytes", Type::number()),
                                                 required("totalBytes", Type::number().orNull())})
                                    .orNull(),
                                "While downloading: how much of the package has arrived."),
                            required("inHost", Type::boolean(),
                                "This process can install updates (the desktop window; not browser mode)."),
                        })
        .named("UpdateState", "The update check and install, as the page shows them.");
}

// The endpoint of the build, or the platform's own when the build names none.
std::string endpointTemplate(const settings::SettingsService& settings)
{
    // A non-empty build constant wins over the settings.
    std::string configured = HALVERN_UPDATE_ENDPOINT;
    if (!configured.empty())
        return configured;
    std::string base = settings.current().platformApiUrl();
    // Trailing slashes are dropped so that the joined path has a single one: a base of x/api//
    // becomes x/api before the path is added.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/desktop/{{target}}/{{arch}}/{{current_version}}";
}

} // namespace

module::Definition module()
{
    using commands::CommandSpec;
    using commands::Type;

    module::Definition definition;
    definition.area = "updates";
    definition.provides = {module::ServiceKey::of<UpdateService>("updates::UpdateService")};
    definition.needs = {module::ServiceKey::of<http::HttpClient>("http::HttpClient"),
        module::ServiceKey::of<settings::SettingsService>("settings::SettingsService")};
    definition.install = [](module::ModuleContext& context) {
        auto& settings = context.need<settings::SettingsService>();
        UpdaterConfig config;
        // A function rather than a string, so that each check reads the platform URL currently in
        // the settings; it holds the settings by reference.
        config.endpoint = [&settings] { return endpointTemplate(settings); };
        config.publicKey = HALVERN_UPDATE_PUBLIC_KEY;
        config.currentVersion = std::string(app::kVersion);
        config.target = std::string(app::kOsName);
        config.arch = std::string(app::kArch);
        config.installation = detectInstallation();
        // The context keeps the updater, which the service refers to; only the service is provided
        // to other modules.
        auto& updater = context.keep(std::make_unique<Updater>(context.loop(), context.need<http::HttpClient>(), config));
        auto& service = context.provide(std::make_unique<UpdateService>(context.loop(), updater));

        auto& events = context.events();
        auto state = updateStateType();
        auto& commands = context.commands();
        commands.declareEvent({std::string(kUpdateStateEvent), state, "Every change of the update state."});
        service.observable().subscribe([&events](const UpdateState& value) { events.emit(kUpdateStateEvent, value.toJson()); });
        // Both callers may read the state; the commands that change it are limited to the page.
        commands.add(CommandSpec {"updates.state", Type::object({}), state, commands::Callers::Both, "The update state."},
            [&service](const Json&) -> Task<Result<Json>> { co_return service.state().toJson(); });
        commands.add(CommandSpec {"updates.check", Type::object({}), state, commands::Callers::Page,
                         "Asks the update endpoint for a newer version (desktop window only)."},
            [&service](const Json&) -> Task<Result<Json>> {
                // A failed check or install answers its error instead of a state.
                co_return HALVERN_CO_TRY(co_await service.check()).toJson();
            });
        commands.add(CommandSpec {"updates.install", Type::object({}), state, commands::Callers::Page,
                         "Downloads, verifies and installs the pending update, then restarts into it."},
            [&service](const Json&) -> Task<Result<Json>> {
                co_return HALVERN_CO_TRY(co_await service.install()).toJson();
            });
        commands.add(CommandSpec {"updates.dismiss", Type::object({}), state, commands::Callers::Page,
                         "Forgets the pending update."},
            [&service](const Json&) -> Task<Result<Json>> { co_return service.dismiss().toJson(); });

        // A version started by the updater reports that it is up once the
        // start-up has succeeded; then the one check of the session runs.
        context.startup().add("updates", [&service]() -> Task<Result<void>> {
            // Reporting comes first, so an older process waiting in restart learns of the start
            // before this one checks; outside a restart the environment variable is unset and
            // nothing is written.
            reportStarted(app::kVersion);
            service.scheduleUpdateCheck();
            co_return Result<void> {};
        });
    };
    return definition;
}

} // namespace halvern::updates
