#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "base/EventBus.h"
#include "base/EventLoop.h"
#include "commands/CommandRegistry.h"
#include "database/Database.h"
#include "database/Repositories.h"
#include "http/HttpClient.h"
#include "network/NetworkMonitor.h"
#include "actionqueue/WaitingOnMe.h"
#include "identity/AuthState.h"
#include "identity/IdentityService.h"
#include "api/PlatformApi.h"
#include "native/Platform.h"
#include "settings/SettingsService.h"

#include <filesystem>
#include <atomic>
#include <memory>
#include <optional>

namespace halvern::app {

struct Options {
    // Every per-user folder below this one (portable use and tests).
    std::optional<std::filesystem::path> dataDir;
    // The host-less demo session: an in-memory database built by the same
    // migrations, and secrets kept in memory only.
    bool inMemory = false;
    // Whether host log lines are echoed to standard output.
    bool echoLog = true;
    // The identity service's base URL instead of the build's (tests point it
    // at a server on loopback).
    std::optional<std::string> identityBaseUrl;
    // The operating system's network signal. When given, the connectivity
    // monitor runs from the moment the settings are loaded (the window and
    // browser mode); without it nothing probes on its own, as suits a
    // single command on the command line and the tests.
    std::function<std::unique_ptr<network::INetworkSignal>()> networkSignal;
};

// The composition of the core: its event loop, command registry, event bus,
// per-user folders, credential store and (once opened) the local database.
// One instance lives for the process; front doors hold a reference to it.
class Application {
public:
    static Result<std::unique_ptr<Application>> create(Options options, std::unique_ptr<native::IPathResolver> paths,
        std::unique_ptr<native::ICredentialStore> credentials);
    ~Application();

    EventLoop& loop() { return m_loop; }
    // The one clock of the session: every service reads the time from it.
    const Clock& clock() const { return *m_clock; }
    commands::CommandRegistry& commands() { return m_commands; }
    EventBus& events() { return m_events; }
    const Options& options() const { return m_options; }
    const std::filesystem::path& dataDir() const { return m_dataDir; }
    const std::filesystem::path& databasePath() const { return m_databasePath; }

    // Opens halvern.db (applying pending migrations) on first use. The core is
    // single-threaded, so concurrent first callers share one opening; a failed
    // opening is retried by the next call. Returns {databasePath, schemaVersion}.
    // It also creates the data layer and loads the settings, so that once it
    // has succeeded both are ready for every other command.
    Result<Json> openDatabase();
    database::Database* database() { return m_database.get(); }
    // The one data layer of the session over the opened database, created on
    // first use. Nothing here suspends, so two first callers can never start
    // two initialisations; a failed one is forgotten and the next call retries.
    Result<database::Repositories*> repositories();
    settings::SettingsService& settings() { return *m_settings; }

    // The one client of every outgoing request, and the platform API client on top of it.
    http::HttpClient& http() { return *m_http; }
    api::PlatformApi& platformApi() { return *m_platformApi; }
    // Network presence and platform reachability, and the "waiting on me" queue.
    network::NetworkMonitor& network() { return *m_network; }
    actionqueue::ActionQueue& actionQueue() { return *m_actionQueue; }
    // Sign-in, the session and its tokens, and the authentication state.
    identity::IdentityService& identity() { return *m_identity; }
    identity::AuthState& auth() { return *m_auth; }

    // The commands the page (window or browser mode) is granted; everything
    // else is refused. The command line is granted every command.
    static const commands::Capability& uiCapability();

    // Calls a command from the core thread with the given grants.
    Task<Result<Json>> call(std::string name, Json args, const commands::Capability& granted);

private:
    Application(Options options, std::unique_ptr<native::IPathResolver> paths,
        std::unique_ptr<native::ICredentialStore> credentials);
    void registerCoreCommands();
    Result<Json> openDatabaseConnection();

    Options m_options;
    // Declared before everything that reads it, so that it goes last.
    std::shared_ptr<const Clock> m_clock = std::make_shared<SystemClock>();
    EventLoop m_loop;
    commands::CommandRegistry m_commands;
    EventBus m_events;
    // The host log outlives the application; its listener checks this before
    // forwarding to the bus, which is gone once the application is.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<native::IPathResolver> m_paths;
    std::unique_ptr<native::ICredentialStore> m_credentials;
    std::unique_ptr<http::HttpClient> m_http;
    std::unique_ptr<api::PlatformApi> m_platformApi;
    std::filesystem::path m_dataDir;
    std::filesystem::path m_databasePath;
    std::unique_ptr<database::Database> m_database;
    std::int64_t m_schemaVersion = 0;
    // Declared after the database so that it is destroyed first.
    std::unique_ptr<database::Repositories> m_repositories;
    std::unique_ptr<settings::SettingsService> m_settings;
    // Follows the settings, so it is declared after them and goes first.
    std::unique_ptr<network::NetworkMonitor> m_network;
    std::unique_ptr<actionqueue::ActionQueue> m_actionQueue;
    // The state follows the service, so it is declared after it and goes first.
    std::unique_ptr<identity::IdentityService> m_identity;
    std::unique_ptr<identity::AuthState> m_auth;
};

} // namespace halvern::app
