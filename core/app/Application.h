#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "base/EventBus.h"
#include "base/EventLoop.h"
#include "commands/CommandRegistry.h"
#include "module/Module.h"
#include "native/Platform.h"
#include "network/NetworkSignal.h"
#include "records/RecordKind.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace halvern::database {
class DataLayer;
class Repositories;
}

namespace halvern::app {

struct Options {
    // Every per-user folder below this one (portable use and tests).
    std::optional<std::filesystem::path> dataDir;
    // The host-less demo session: an in-memory database built by the same
    // migrations, and secrets kept in memory only.
    bool inMemory = false;
    // Whether host log lines are echoed to standard output.
    bool echoLog = true;
    // The identity service's base URL instead of the settings' (tests point
    // it at a server on loopback).
    std::optional<std::string> identityBaseUrl;
    // The operating system's network signal. When given, the connectivity
    // monitor runs from the moment the settings are loaded (the window and
    // browser mode); without it nothing probes on its own, as suits a
    // single command on the command line and the tests.
    std::function<std::unique_ptr<network::INetworkSignal>()> networkSignal;
};

// The areas of the core, in the order they are installed (see Modules.cpp).
std::vector<module::Definition> coreModules();

// The record kinds the given areas declare, completed with the generic
// kinds of every type no area claims; a kind or numbering scheme declared
// twice is an error naming both declarations.
Result<records::KindCatalogue> composeKinds(const std::vector<module::Definition>& modules);
// The kinds of coreModules(), composed once: what the reference platform
// and the tests enforce.
const records::KindCatalogue& recordKinds();

// The composition of the core: its event loop, command registry and event
// bus, the platform seams (per-user folders, credential store), and the
// areas installed in order. One instance lives for the process; front doors
// hold a reference to it.
class Application {
public:
    static Result<std::unique_ptr<Application>> create(Options options, std::unique_ptr<native::IPathResolver> paths,
        std::unique_ptr<native::ICredentialStore> credentials, std::vector<module::Definition> modules = coreModules());
    ~Application();

    EventLoop& loop() { return m_loop; }
    // The one clock of the session: every service reads the time from it.
    const Clock& clock() const { return *m_clock; }
    commands::CommandRegistry& commands() { return m_commands; }
    EventBus& events() { return m_events; }
    const Options& options() const { return m_options; }
    const std::filesystem::path& dataDir() const { return m_environment.dataDir; }
    std::filesystem::path databasePath();

    // A service an installed area provides, by type.
    template <typename T>
    T& service()
    {
        T* found = m_services.template find<T>();
        if (!found)
            throw std::logic_error(std::string("no installed area provides ") + typeid(T).name());
        return *found;
    }

    // The start-up every front door runs before its first command: each
    // area's step in module order (the database and its migrations, the
    // settings, the network watch, the session of the last launch), so that
    // every command sees the signed-in user. Returns {databasePath,
    // schemaVersion}, like `database.open`.
    Task<Result<Json>> boot();
    // The one data layer of the session, opened on first use.
    Result<database::Repositories*> repositories();

    // The commands the page (window or browser mode) is granted, derived
    // from the declarations; everything else is refused. The command line is
    // granted every command.
    const commands::Capability& uiCapability() const { return m_pageCapability; }

    // Calls a command from the core thread with the given grants.
    Task<Result<Json>> call(std::string name, Json args, const commands::Capability& granted);

private:
    Application(Options options, std::unique_ptr<native::IPathResolver> paths,
        std::unique_ptr<native::ICredentialStore> credentials);

    Options m_options;
    // Declared before everything that reads it, so that it goes last.
    EventLoop m_loop;
    commands::CommandRegistry m_commands;
    EventBus m_events;
    std::unique_ptr<native::IPathResolver> m_paths;
    std::unique_ptr<native::ICredentialStore> m_credentials;
    std::shared_ptr<Clock> m_clock = std::make_shared<SystemClock>();
    network::NetworkSignalSource m_networkSignal;
    records::KindCatalogue m_kinds;
    module::Environment m_environment;
    module::Services m_services;
    module::Startup m_startup;
    commands::Capability m_pageCapability;
    // What the areas created, released in the reverse order of creation
    // before anything above goes.
    std::vector<std::shared_ptr<void>> m_owned;
};

} // namespace halvern::app
