#pragma once

#include "base/Error.h"
#include "base/EventBus.h"
#include "base/Task.h"
#include "commands/CommandRegistry.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

namespace halvern {
class EventLoop;
}

namespace halvern::records {
class KindCatalogue;
}

namespace halvern::module {

// A service one area offers the others, named by its C++ type: areas reach
// each other through these typed interfaces, never through the page's JSON.
struct ServiceKey {
    std::type_index type;
    std::string name;

    template <typename T>
    static ServiceKey of(std::string name)
    {
        return ServiceKey {std::type_index(typeid(T)), std::move(name)};
    }
};

// What the composition knows about this run, for the areas that need it.
struct Environment {
    // Every per-user folder below this one.
    std::filesystem::path dataDir;
    std::filesystem::path logDir;
    // The host-less demo session: an in-memory database built by the same
    // migrations, and secrets kept in memory only.
    bool inMemory = false;
    // The identity service's base URL instead of the settings' (tests point
    // it at a server on loopback).
    std::optional<std::string> identityBaseUrl;
};

// The services provided so far, by type. Each is owned by the module that
// provided it (or by the composition) and lives until the application goes.
class Services {
public:
    template <typename T>
    void provide(T& service)
    {
        auto key = std::type_index(typeid(T));
        if (m_services.contains(key))
            throw std::logic_error(std::string("a service is provided twice: ") + typeid(T).name());
        m_services.emplace(key, static_cast<void*>(&service));
    }

    template <typename T>
    T* find() const
    {
        auto found = m_services.find(std::type_index(typeid(T)));
        return found == m_services.end() ? nullptr : static_cast<T*>(found->second);
    }

    bool contains(std::type_index type) const { return m_services.contains(type); }

private:
    std::map<std::type_index, void*> m_services;
};

// The start-up every front door runs before its first command, made of the
// steps the modules contribute in module order (open the database, load the
// settings, start watching the network, restore the session, …). It runs
// once; a failed step stops it and the next call retries from the start.
class Startup {
public:
    using Step = std::function<Task<Result<void>>()>;

    void add(std::string name, Step step) { m_steps.push_back({std::move(name), std::move(step)}); }
    Task<Result<void>> run();

private:
    struct Entry {
        std::string name;
        Step step;
    };
    std::vector<Entry> m_steps;
};

class ModuleContext;

// One area of the core: what it provides, what it needs (both checked when
// the application is composed), and the installation that creates its
// services and registers its commands, events and start-up steps.
struct Definition {
    std::string area;
    std::vector<ServiceKey> provides;
    std::vector<ServiceKey> needs;
    // Commands that keep names of their own instead of `area.operation`
    // (the native commands and `log`, which the page has always called so).
    std::vector<std::string> ownCommandNames;
    std::function<void(ModuleContext&)> install;
    // The record kinds the area owns, declared into the one catalogue of
    // kinds (app::recordKinds()). Runs without installing anything, so the
    // reference platform reads the same declarations.
    std::function<Result<void>(records::KindCatalogue&)> declareKinds;
};

// What a module sees while it installs itself.
class ModuleContext {
public:
    ModuleContext(const Definition& definition, EventLoop& loop, EventBus& events, commands::CommandRegistry& registry,
        Services& services, Startup& startup, const Environment& environment,
        std::vector<std::shared_ptr<void>>& owned);

    EventLoop& loop() { return m_loop; }
    EventBus& events() { return m_events; }
    commands::CommandRegistry::Area& commands() { return m_commands; }
    Startup& startup() { return m_startup; }
    const Environment& environment() const { return m_environment; }

    // A service this module declared among its needs.
    template <typename T>
    T& need()
    {
        requireDeclared(std::type_index(typeid(T)), m_definition.needs, "need");
        T* service = m_services.find<T>();
        if (!service)
            throw std::logic_error("module " + m_definition.area + " needs a service no earlier module provides");
        return *service;
    }

    // Keeps the service alive for the life of the application (released in
    // the reverse order of installation) and offers it to later modules.
    template <typename T>
    T& provide(std::unique_ptr<T> service)
    {
        T& reference = *service;
        m_owned.push_back(std::shared_ptr<void>(std::shared_ptr<T>(std::move(service))));
        offer<T>(reference);
        return reference;
    }

    // Offers an object this module keeps elsewhere (or an interface of it).
    template <typename T>
    void offer(T& service)
    {
        requireDeclared(std::type_index(typeid(T)), m_definition.provides, "provide");
        m_services.provide<T>(service);
    }

    // Keeps an object alive for the life of the application without offering it.
    template <typename T>
    T& keep(std::unique_ptr<T> object)
    {
        T& reference = *object;
        m_owned.push_back(std::shared_ptr<void>(std::shared_ptr<T>(std::move(object))));
        return reference;
    }

private:
    void requireDeclared(std::type_index type, const std::vector<ServiceKey>& declared, const char* verb) const;

    const Definition& m_definition;
    EventLoop& m_loop;
    EventBus& m_events;
    commands::CommandRegistry::Area m_commands;
    Services& m_services;
    Startup& m_startup;
    const Environment& m_environment;
    std::vector<std::shared_ptr<void>>& m_owned;
};

// Installs the modules in the given order. Every need must be provided by an
// earlier module (or by the composition, whose services are in `services`
// already), and every declared service must be provided by the module that
// declares it; anything else is a composition error, reported by name.
Result<void> installModules(const std::vector<Definition>& modules, EventLoop& loop, EventBus& events,
    commands::CommandRegistry& registry, Services& services, Startup& startup, const Environment& environment,
    std::vector<std::shared_ptr<void>>& owned);

} // namespace halvern::module
