#include "settings/SettingsCommands.h"

#include "logging/Logger.h"

#include <cmath>

namespace halvern::settings {

using commands::ArgSpec;
using commands::ArgType;

void registerCommands(commands::CommandRegistry& registry, SettingsService& service, EventBus& events)
{
    service.subscribe([&events](const SettingsState& state) { events.emit(kSettingsStateEvent, state.toJson()); });

    registry.add("settings.get", {}, [&service](const Json&) -> Task<Result<Json>> { co_return service.state().toJson(); });

    registry.add("settings.setSection", {ArgSpec {"section"}, ArgSpec {"patch", ArgType::Object}},
        [&service](const Json& args) -> Task<Result<Json>> {
            auto settings = service.setSection(args["section"].get<std::string>(), args["patch"]);
            if (!settings)
                co_return settings.error();
            co_return settings->document();
        });

    registry.add("settings.resetToDefaults", {}, [&service](const Json&) -> Task<Result<Json>> {
        auto settings = service.resetToDefaults();
        if (!settings)
            co_return settings.error();
        co_return settings->document();
    });

    registry.add("logging.recent", {ArgSpec {"limit", ArgType::Number, false}}, [](const Json& args) -> Task<Result<Json>> {
        std::size_t limit = logging::LogRegistry::kRingSize;
        if (auto found = args.find("limit"); found != args.end() && !found->is_null()) {
            double requested = found->get<double>();
            if (!std::isfinite(requested) || requested < 0)
                co_return Error::invalidArgument("logging.recent: `limit` must be zero or more");
            limit = static_cast<std::size_t>(std::min(requested, static_cast<double>(logging::LogRegistry::kRingSize)));
        }
        Json records = Json::array();
        for (const auto& record : logging::LogRegistry::instance().recent(limit))
            records.push_back(logging::toJson(record));
        co_return records;
    });

    registry.add("logging.exportText", {}, [](const Json&) -> Task<Result<Json>> {
        co_return Json(logging::LogRegistry::instance().exportText());
    });
}

} // namespace halvern::settings
