/*
 * Composes the core's areas. installModules walks the definitions in order, rejects a repeated
 * area or an unmet need, builds a ModuleContext for each and calls its install. It then checks
 * that every service the area declared was provided. A std::logic_error thrown during install,
 * such as from ModuleContext's need or offer checks, becomes a failed Result naming the area.
 * Startup::run awaits the steps registered along the way.
 */
#include "module/Module.h"

#include <algorithm>
#include <fmt/format.h>

namespace halvern::module {

Task<Result<void>> Startup::run()
{
    // Each step is awaited before the next starts, in the order add was called.
    for (const auto& entry : m_steps)
        HALVERN_CO_TRY(co_await entry.step());
    co_return Result<void> {};
}

ModuleContext::ModuleContext(const Definition& definition, EventLoop& loop, EventBus& events,
    commands::CommandRegistry& registry, Services& services, Startup& startup, const Environment& environment,
    std::vector<std::shared_ptr<void>>& owned)
    : m_definition(definition)
    , m_loop(loop)
    , m_events(events)
    , m_commands(registry.area(definition.area, definition.ownCommandNames))
    , m_services(services)
    , m_startup(startup)
    , m_environment(environment)
    , m_owned(owned)
{
}

void ModuleContext::requireDeclared(std::type_index type, const std::vector<ServiceKey>& declared, const char* verb) const
{
    // Matches by type alone; the key's name plays no part.
    bool found = std::any_of(declared.begin(), declared.end(), [&](const ServiceKey& key) { return key.type == type; });
    if (!found) {
        throw std::logic_error(fmt::format("module {} tries to {} a service it does not declare ({})", m_definition.area,
            verb, type.name()));
    }
}

Result<void> installModules(const std::vector<Definition>& modules, EventLoop& loop, EventBus& events,
    commands::CommandRegistry& registry, Services& services, Startup& startup, const Environment& environment,
    std::vector<std::shared_ptr<void>>& owned)
{
    std::vector<std::string> areas;
    for (const auto& definition : modules) {
        // A repeated area fails before its second install runs.
        if (std::find(areas.begin(), areas.end(), definition.area) != areas.end())
            return Error::failed(fmt::format("module {} is listed twice", definition.area));
        areas.push_back(definition.area);
        for (const auto& need : definition.needs) {
            // Needs are checked before install, against services offered by earlier modules or by
            // the composition.
            if (!services.contains(need.type))
                return Error::failed(fmt::format(
                    "module {} needs {}, which no earlier module provides", definition.area, need.name));
        }
        try {
            ModuleContext context(definition, loop, events, registry, services, startup, environment, owned);
            // A definition without install is accepted, but then it can declare no provides.
            if (definition.install)
                definition.install(context);
        } catch (const std::logic_error& error) {
            return Error::failed(fmt::format("module {}: {}", definition.area, error.what()));
        }
        for (const auto& provided : definition.provides) {
            if (!services.contains(provided.type))
                return Error::failed(fmt::format(
                    "module {} declares {} but did not provide it", definition.area, provided.name));
        }
    }
    return {};
}

} // namespace halvern::module
