/*
 * Builds the telemetry area's module. Its install step creates the TelemetryService, feeding it
 * lambdas that read the data layer, settings, network, API base URL and auth state, forwards each
 * sync cycle's statistics to it, and registers three page commands that start the session and
 * count screen views and crashes. The lambdas capture the needed services by reference, so each
 * read sees their current values. Text from the page is cut to a fixed size before the service
 * uses it.
 */
#include "telemetry/TelemetryModule.h"

#include "api/PlatformApi.h"
#include "base/Clock.h"
#include "base/EventLoop.h"
#include "database/DataLayer.h"
#include "http/HttpClient.h"
#include "identity/AuthState.h"
#include "network/NetworkMonitor.h"
#include "settings/SettingsService.h"
#include "sync/SyncEngine.h"
#include "telemetry/TelemetryService.h"

namespace halvern::telemetry {

namespace telemetry_module_detail {

// What the page hands over is cut to a sane length before it is used: a
// route path, a language tag, a time zone name.
std::string bounded(const Json& args, const char* field, std::size_t limit)
{
    // A missing field yields an empty string. The cut is in bytes: a 100-byte locale with a limit
    // of 64 keeps its first 64 bytes.
    auto text = args.value(field, std::string());
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

// Ends a subscription when the area goes, before the service it calls.
struct Subscription {
    // An empty function is allowed; the destructor checks for it before calling.
    explicit Subscription(std::function<void()> end) : end(std::move(end)) {}
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    std::function<void()> end;
    ~Subscription()
    {
        if (end)
            end();
    }
};

Task<void> sendHeartbeat(TelemetryService* service)
{
    // Wraps heartbeat so that spawnDetached gets a Task<void>; the bool answer is dropped because
    // no caller waits for it.
    co_await service->heartbeat();
}

} // namespace telemetry_module_detail

namespace tmd = telemetry_module_detail;

module::Definition module()
{
    using commands::CommandSpec;
    using commands::Type;
    using commands::required;

    module::Definition definition;
    definition.area = "telemetry";
    definition.provides = {module::ServiceKey::of<TelemetryService>("telemetry::TelemetryService")};
    definition.needs = {module::ServiceKey::of<database::DataLayer>("database::DataLayer"),
        module::ServiceKey::of<settings::SettingsService>("settings::SettingsService"),
        module::ServiceKey::of<http::HttpClient>("http::HttpClient"),
        module::ServiceKey::of<api::PlatformApi>("api::PlatformApi"),
        module::ServiceKey::of<network::NetworkMonitor>("network::NetworkMonitor"),
        module::ServiceKey::of<identity::AuthState>("identity::AuthState"),
        module::ServiceKey::of<sync::SyncEngine>("sync::SyncEngine"), module::ServiceKey::of<Clock>("Clock")};
    definition.install = [](module::ModuleContext& context) {
        auto& data = context.need<database::DataLayer>();
        auto& settings = context.need<settings::SettingsService>();
        auto& api = context.need<api::PlatformApi>();
        auto& network = context.need<network::NetworkMonitor>();
        auto& auth = context.need<identity::AuthState>();
        auto& engine = context.need<sync::SyncEngine>();

        TelemetryOptions options;
        // Each option is a function read at the time of use, so a change of setting, network or
        // session applies to the next event without rebuilding the service.
        options.repositories = [&data]() -> Result<database::Repositories*> { return data.repositories(); };
        options.enabled = [&settings] { return settings.current().anonymousTelemetry(); };
        options.isOnline = [&network] { return network.state().isOnline; };
        options.baseUrl = [&api] { return api.baseUrl(); };
        options.isDemo = [&auth] { return auth.get().isDemo; };
        auto& service = context.provide(std::make_unique<TelemetryService>(
            context.loop(), context.need<http::HttpClient>(), context.need<Clock>(), std::move(options)));

        // Counts only: the statistics of a cycle name no record.
        auto unsubscribe = engine.onCycleEnd([&service](const sync::SyncCycleStats& stats) { service.trackSyncResult(stats); });
        // The unsubscribe function moves into an object the context keeps, and it runs when that
        // object is destroyed.
        context.keep(std::make_unique<tmd::Subscription>(std::move(unsubscribe)));

        auto& loop = context.loop();

        auto& commands = context.commands();
        commands.add(CommandSpec {"telemetry.start",
                         Type::object({required("locale", Type::text(), "The web view's language."),
                             required("timeZone", Type::text(), "The operating system's time zone name.")}),
                         Type::object({}), commands::Callers::Page,
                         "Starts the session's usage statistics: session_start and the day's heartbeat, once per launch."},
            [&service, &loop](const Json& args) -> Task<Result<Json>> {
                // The heartbeat goes with the first start of the page's
                // session, once per launch; a single command on the command
                // line never sends one. Nobody waits for the platform.
                bool first = !service.started();
                // Called on every start so the locale and time zone are refreshed; `first` is read
                // beforehand because start sets the started flag.
                service.start(tmd::bounded(args, "locale", 64), tmd::bounded(args, "timeZone", 64));
                if (first)
                    loop.spawnDetached(tmd::sendHeartbeat(&service));
                co_return Json::object();
            });
        commands.add(CommandSpec {"telemetry.trackScreen",
                         Type::object({required("path", Type::text(), "The route path; ids are taken out.")}),
                         Type::object({}), commands::Callers::Page, "Counts a screen view."},
            [&service](const Json& args) -> Task<Result<Json>> {
                service.trackScreen(tmd::bounded(args, "path", 512));
                co_return Json::object();
            });
        commands.add(CommandSpec {"telemetry.trackCrash",
                         Type::object({required("kind", Type::literal({"error", "unhandledrejection"})),
                             required("message", Type::text(), "The error's text; ids and addresses are taken out.")}),
                         Type::object({}), commands::Callers::Page,
                         "Counts an uncaught error or unhandled failure in the web view."},
            [&service](const Json& args) -> Task<Result<Json>> {
                // The command schema allows only the two kinds; the service maps any other value
                // to "error" as well.
                service.trackCrash(args.value("kind", std::string("error")), tmd::bounded(args, "message", 4000));
                co_return Json::object();
            });
    };
    return definition;
}

} // namespace halvern::telemetry
