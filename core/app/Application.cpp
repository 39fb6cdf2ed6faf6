#include "app/Application.h"

#include "records/RecordKind.h"

#include "base/AppInfo.h"
#include "identity/AuthState.h"
#include "pin/AppLockGate.h"
#include "settings/SettingsAccess.h"
#include "settings/SettingsService.h"
#include "database/DataLayer.h"
#include "logging/HostLog.h"
#include "logging/Logger.h"

#include <fmt/format.h>

namespace halvern::app {

namespace {

// Only the command line's grant holds every command, a name no command has
// included; the page's holds the commands declared for it, by name.
bool grantsEveryCommand(const commands::Capability& granted) { return granted.allows(""); }

// The settings the page may change: a session is needed, and the changes
// that weaken security or sync need an administrator (settings/SettingsAccess.h).
// The command line, the operator of this machine, is not asked.
Result<void> admitPageSettingsChange(
    const identity::AuthState* auth, const settings::SettingsService* service, const std::string& name, const Json& args)
{
    if (name != "settings.setSection" && name != "settings.resetToDefaults")
        return {};
    if (!service)
        return {};
    settings::SettingsActor actor;
    if (auth) {
        const auto& state = auth->get();
        actor.signedIn = state.session.has_value() && !state.locked;
        actor.administrator = state.permissions.contains(permissions::kAdministratorPermission);
        actor.demo = state.isDemo;
    }
    if (name == "settings.resetToDefaults")
        return settings::checkPageReset(actor, service->current(), settings::AppSettings::defaults(service->config()));
    if (!args.is_object() || !args.contains("section") || !args["section"].is_string() || !args.contains("patch"))
        return actor.signedIn ? Result<void> {} : settings::checkPageChange(actor, service->current(), "", Json::object());
    return settings::checkPageChange(actor, service->current(), args["section"].get<std::string>(), args["patch"]);
}

} // namespace

Application::Application(Options options, std::unique_ptr<native::IPathResolver> paths,
    std::unique_ptr<native::ICredentialStore> credentials)
    : m_options(std::move(options))
    , m_paths(std::move(paths))
    , m_credentials(std::move(credentials))
{
}

Application::~Application()
{
    m_loop.stop();
    // The areas' objects go first, newest first: later areas hold references
    // to earlier ones.
    while (!m_owned.empty())
        m_owned.pop_back();
}

Result<std::unique_ptr<Application>> Application::create(Options options,
    std::unique_ptr<native::IPathResolver> paths, std::unique_ptr<native::ICredentialStore> credentials,
    std::vector<module::Definition> modules)
{
    // Set before anything is built: the command line's standard output
    // carries only the JSON result, and services log while they are created.
    logging::hostLog().setEcho(options.echoLog);
    std::unique_ptr<Application> application(new Application(std::move(options), std::move(paths), std::move(credentials)));
    logging::LogRegistry::instance().setClock(application->m_clock);
    auto dataDir = application->m_paths->appDataDir();
    if (!dataDir)
        return Error::failed("app_data_dir: " + dataDir.error().message);
    auto logDir = application->m_paths->appLogDir();
    if (!logDir)
        return Error::failed("app_log_dir: " + logDir.error().message);

    auto& log = logging::hostLog();
    std::string logName = std::string(kLogBaseName) + ".log";
    if (!log.openFile(*logDir / logName))
        return Error::failed(fmt::format("unable to open the log file in {}", logDir->string()));

    auto& environment = application->m_environment;
    environment.dataDir = *dataDir;
    environment.logDir = *logDir;
    environment.inMemory = application->m_options.inMemory;
    environment.identityBaseUrl = application->m_options.identityBaseUrl;
    application->m_networkSignal.make = application->m_options.networkSignal;

    // The log ring stamps its records with the session's clock too.
    logging::LogRegistry::instance().setClock(application->m_clock);

    // What the host gives every area: the platform seams and the clock.
    auto& services = application->m_services;
    services.provide<Clock>(*application->m_clock);
    services.provide<native::IPathResolver>(*application->m_paths);
    services.provide<native::ICredentialStore>(*application->m_credentials);
    services.provide<network::NetworkSignalSource>(application->m_networkSignal);
    // The record kinds of these areas, declared before any area installs.
    application->m_kinds = HALVERN_TRY(composeKinds(modules));
    services.provide<records::KindCatalogue>(application->m_kinds);

    HALVERN_TRY(module::installModules(modules, application->m_loop, application->m_events, application->m_commands,
        services, application->m_startup, environment, application->m_owned));
    application->m_pageCapability = application->m_commands.pageCapability();
    return application;
}

Result<records::KindCatalogue> composeKinds(const std::vector<module::Definition>& modules)
{
    records::KindCatalogue kinds;
    for (const auto& definition : modules) {
        if (definition.declareKinds)
            HALVERN_TRY(definition.declareKinds(kinds));
    }
    kinds.completeWithGeneric();
    return kinds;
}

const records::KindCatalogue& recordKinds()
{
    static const records::KindCatalogue kinds = [] {
        auto composed = composeKinds(coreModules());
        if (!composed)
            throw std::logic_error("the record kinds do not compose: " + composed.error().message);
        return std::move(*composed);
    }();
    return kinds;
}

std::filesystem::path Application::databasePath() { return service<database::DataLayer>().databasePath(); }

Task<Result<Json>> Application::boot()
{
    // The same start-up the page runs: one implementation, in the database area.
    co_return co_await m_commands.invoke("database.open", Json::object(), commands::Capability::all());
}

Result<database::Repositories*> Application::repositories() { return service<database::DataLayer>().repositories(); }

Task<Result<Json>> Application::call(std::string name, Json args, const commands::Capability& granted)
{
    // The app lock holds here, for the page and the command line alike:
    // while the session is locked only the lock screen's commands run.
    const auto* auth = m_services.find<identity::AuthState>();
    if (auth)
        HALVERN_CO_TRY(pin::admitWhileLocked(auth->get(), name));
    if (!grantsEveryCommand(granted))
        HALVERN_CO_TRY(admitPageSettingsChange(auth, m_services.find<settings::SettingsService>(), name, args));
    co_return co_await m_commands.invoke(name, std::move(args), granted);
}

} // namespace halvern::app
