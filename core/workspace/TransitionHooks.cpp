/*
 * Keeps a map from step name to body. add accepts a body only for a name the catalogue lists as a
 * transition hook, and only when the body is non-empty and no body holds that name yet. run calls
 * the stored body, or succeeds when there is none, logging the name once per TransitionHooks
 * through m_reportedMissing.
 */
#include "workspace/TransitionHooks.h"

#include "catalogue/Catalogue.h"
#include "logging/Logger.h"

#include <fmt/format.h>

namespace halvern::workspace {

namespace {

const logging::Logger& hookLogger()
{
    static const logging::Logger logger = logging::createLogger("workspace.hooks");
    return logger;
}

} // namespace

Result<void> TransitionHooks::add(std::string_view name, Body body)
{
    if (!catalogue::isTransitionHook(name))
        return Error::invalidArgument(fmt::format("\"{}\" is not an automation step of the catalogue.", name));
    if (!body)
        return Error::invalidArgument(fmt::format("The automation step \"{}\" needs a body.", name));
    if (!m_bodies.emplace(std::string(name), std::move(body)).second)
        return Error::conflict(fmt::format("The automation step \"{}\" is registered already.", name));
    return {};
}

Result<void> TransitionHooks::run(std::string_view name, WorkspaceService& service, const database::ModuleEntity& record)
{
    auto found = m_bodies.find(name);
    if (found == m_bodies.end()) {
        // The insert's second is true only on the first miss of a name, so a step without a body
        // is logged once however many transitions pass it.
        if (m_reportedMissing.emplace(name).second)
            hookLogger().info("automation step not available yet; transitions go ahead without it",
                Json {{"hook", std::string(name)}});
        return {};
    }
    return found->second(service, record);
}

} // namespace halvern::workspace
