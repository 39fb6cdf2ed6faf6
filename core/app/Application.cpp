#include "app/Application.h"

#include "app/AppInfo.h"
#include "database/Migrations.h"
#include "identity/Identity.h"
#include "identity/IdentityCommands.h"
#include "logging/HostLog.h"
#include "logging/Logger.h"
#include "network/NetworkCommands.h"
#include "native/NativeCommands.h"
#include "permissions/PermissionCommands.h"
#include "settings/SettingsCommands.h"

#include <fmt/format.h>

namespace halvern::app {

using commands::ArgSpec;
using commands::ArgType;

Application::Application(Options options, std::unique_ptr<native::IPathResolver> paths,
    std::unique_ptr<native::ICredentialStore> credentials)
    : m_options(std::move(options))
    , m_paths(std::move(paths))
    , m_credentials(std::move(credentials))
    , m_http(std::make_unique<http::HttpClient>())
    , m_platformApi(std::make_unique<api::PlatformApi>(*m_http))
{
}

Application::~Application()
{
    m_alive->store(false);
    m_loop.stop();
}

Result<std::unique_ptr<Application>> Application::create(Options options,
    std::unique_ptr<native::IPathResolver> paths, std::unique_ptr<native::ICredentialStore> credentials)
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
    application->m_dataDir = *dataDir;
    application->m_databasePath = *dataDir / database::kHalvernDatabaseFile;

    auto& log = logging::hostLog();
    log.setEcho(application->m_options.echoLog);
    std::string logName = std::string(kLogBaseName) + ".log";
    if (!log.openFile(*logDir / logName))
        return Error::failed(fmt::format("unable to open the log file in {}", logDir->string()));

    // Host records also reach the page; a listener on the bus forwards them.
    log.addListener([events = &application->m_events, alive = application->m_alive](const logging::Record& record) {
        if (!alive->load())
            return;
        events->emit("log://log", Json {{"level", logging::levelName(record.level)}, {"target", record.target},
                                          {"message", record.message}});
    });

    native::registerNativeCommands(application->m_commands, application->m_loop, *application->m_paths,
        *application->m_credentials);
    application->registerCoreCommands();
    permissions::registerCommands(application->m_commands);
    application->m_settings = std::make_unique<settings::SettingsService>(settings::AppConfig::fromBuild(),
        [raw = application.get()] { return raw->repositories(); });
    settings::registerCommands(application->m_commands, *application->m_settings, application->m_events);
    application->m_network = std::make_unique<network::NetworkMonitor>(application->m_loop, *application->m_http,
        *application->m_clock, application->m_options.networkSignal ? application->m_options.networkSignal() : nullptr);
    application->m_network->followSettings(*application->m_settings);
    network::registerCommands(application->m_commands, *application->m_network, application->m_events);
    application->m_actionQueue = std::make_unique<actionqueue::ActionQueue>(
        [raw = application.get()] { return raw->repositories(); }, *application->m_clock);
    actionqueue::registerCommands(application->m_commands, *application->m_actionQueue);
    const auto& config = application->m_settings->config();
    application->m_identity = identity::createIdentityService(application->m_loop, *application->m_http,
        *application->m_credentials,
        identity::IdentityConfig {application->m_options.identityBaseUrl.value_or(config.identityBaseUrl),
            config.oauthClientId, application->m_options.inMemory});
    // Audit entries go to the data layer once it exists; signing in never opens it.
    application->m_auth = std::make_unique<identity::AuthState>(*application->m_identity,
        [raw = application.get()] { return raw->m_repositories.get(); });
    application->m_platformApi->configureAuth(application->m_identity->tokenSource());
    // The platform client's base URL follows the settings document.
    application->m_platformApi->reconfigureBaseUrl(application->m_settings->state().settings.platformApiUrl());
    application->m_settings->subscribe([raw = application.get()](const settings::SettingsState& state) {
        raw->m_platformApi->reconfigureBaseUrl(state.settings.platformApiUrl());
    });
    // "Waiting on me" ranks for the signed-in user and their permissions.
    application->m_actionQueue->setSessionSource([raw = application.get()] {
        return actionqueue::sessionFromAuthState(identity::toPageJson(raw->auth().get()));
    });
    identity::registerCommands(application->m_commands, *application->m_identity, *application->m_auth,
        application->m_events);
    return application;
}

const commands::Capability& Application::uiCapability()
{
    static const commands::Capability capability {
        "host_metadata",
        "app_paths",
        "secure_store_set",
        "secure_store_get",
        "secure_store_delete",
        "log",
        "database.open",
        "permissions.catalogue",
        "policy.classificationMatrix",
        "settings.get",
        "settings.setSection",
        "settings.resetToDefaults",
        "logging.recent",
        "logging.exportText",
        "network.state",
        "network.probeNow",
        "actionQueue.waitingOnMe",
        "identity.state",
        "identity.login",
        "identity.signup",
        "identity.logout",
        "identity.myTenants",
        "identity.switchTenant",
        "identity.inviteTenantUser",
        "identity.setDeviceTrust",
    };
    return capability;
}

Task<Result<Json>> Application::call(std::string name, Json args, const commands::Capability& granted)
{
    co_return co_await m_commands.invoke(name, std::move(args), granted);
}

Result<Json> Application::openDatabase()
{
    auto data = repositories();
    if (!data)
        return data.error();
    if (!m_settings->state().loaded) {
        if (auto loaded = m_settings->loadSettings(); !loaded)
            return loaded.error();
    }
    if (m_options.networkSignal)
        m_network->start();
    return openDatabaseConnection();
}

Result<database::Repositories*> Application::repositories()
{
    static const auto log = logging::createLogger("db");
    if (m_repositories)
        return m_repositories.get();
    auto opened = openDatabaseConnection();
    if (!opened) {
        log.error("data layer init failed", Json {{"error", opened.error().message}});
        return opened.error();
    }
    auto kind = m_options.inMemory ? database::RepositoryKind::Memory : database::RepositoryKind::Sqlite;
    // Closing the data layer closes the connection this application holds.
    m_repositories
        = std::make_unique<database::Repositories>(kind, *m_database, *m_clock, [this] { m_database.reset(); });
    if (kind == database::RepositoryKind::Memory)
        log.info("running with in-memory data driver (browser mode)");
    else
        log.info("sqlite loaded", Json {{"url", std::string(database::kHalvernConnection)}});
    return m_repositories.get();
}

Result<Json> Application::openDatabaseConnection()
{
    if (!m_database) {
        std::unique_ptr<database::Database> opened;
        if (m_options.inMemory) {
            auto memory = database::Database::openInMemory();
            if (!memory)
                return memory.error();
            opened = std::move(*memory);
        } else {
            std::error_code error;
            std::filesystem::create_directories(m_dataDir, error);
            if (error)
                return Error::failed("Couldn't create app config dir: " + error.message());
            auto file = database::Database::open(m_databasePath);
            if (!file) {
                logging::logError("db", file.error().message);
                return file.error();
            }
            opened = std::move(*file);
        }
        auto report = database::applyMigrations(*opened, database::migrationsFor(database::kHalvernConnection), *m_clock,
            [](const database::Migration& migration) {
                logging::logInfo("db", fmt::format("applied migration {} {}", migration.version, migration.description));
            });
        if (!report) {
            logging::logError("db", report.error().message);
            return report.error();
        }
        // The demo session starts with the seeded rows but no history of its own.
        if (m_options.inMemory) {
            if (auto cleared = opened->execute("DELETE FROM audit_log"); !cleared)
                return cleared.error();
        }
        m_schemaVersion = report->schemaVersion;
        m_database = std::move(opened);
    }
    return Json {{"databasePath", m_options.inMemory ? std::string(":memory:") : m_databasePath.string()},
        {"schemaVersion", m_schemaVersion}};
}

void Application::registerCoreCommands()
{
    m_commands.add("database.open", {}, [this](const Json&) -> Task<Result<Json>> {
        auto opened = openDatabase();
        // The stored session is restored once the data layer and the settings
        // are ready, so the authentication state is known when this answers.
        if (opened)
            co_await m_identity->ensureRestored();
        co_return opened;
    });

    m_commands.add("log", {ArgSpec {"level"}, ArgSpec {"message"}, ArgSpec {"target", ArgType::Text, false}},
        [](const Json& args) -> Task<Result<Json>> {
            auto level = logging::parseLevel(args["level"].get<std::string>());
            if (!level)
                co_return Error::invalidArgument("log: unknown level " + args["level"].get<std::string>());
            std::string target = args.contains("target") && args["target"].is_string()
                ? args["target"].get<std::string>()
                : std::string("webview");
            logging::hostLog().write(*level, target, args["message"].get<std::string>());
            co_return Json(nullptr);
        });
}

} // namespace halvern::app
