/*
 * Builds the api area's definition: it provides PlatformApi on top of the HTTP client and needs
 * the settings service. At install, the client's base URL is set from the settings that are
 * already loaded.
 */
#include "api/ApiModule.h"

#include "api/PlatformApi.h"
#include "http/HttpClient.h"
#include "settings/SettingsService.h"

namespace halvern::api {

module::Definition module()
{
    module::Definition definition;
    definition.area = "api";
    definition.provides = {module::ServiceKey::of<PlatformApi>("api::PlatformApi")};
    definition.needs = {module::ServiceKey::of<http::HttpClient>("http::HttpClient"),
        module::ServiceKey::of<settings::SettingsService>("settings::SettingsService")};
    definition.install = [](module::ModuleContext& context) {
        auto& api = context.provide(std::make_unique<PlatformApi>(context.need<http::HttpClient>()));
        auto& settings = context.need<settings::SettingsService>();
        api.reconfigureBaseUrl(settings.state().settings.platformApiUrl());
        // The subscription re-applies the platform URL on every later settings state, so the
        // client follows changes made after install.
        settings.subscribe([&api](const settings::SettingsState& state) {
            api.reconfigureBaseUrl(state.settings.platformApiUrl());
        });
    };
    return definition;
}

} // namespace halvern::api
