/*
 * Installs the logging area. A host-log listener re-emits each host record on the event bus as
 * kLogEvent, and that event is declared for the page. The log command writes page-supplied records
 * straight into the host log. logging.recent returns LogRegistry's ring as JSON, and
 * logging.exportText returns the same ring as text.
 */
#include "logging/LoggingModule.h"

#include "logging/HostLog.h"
#include "logging/Logger.h"

#include <atomic>
#include <cmath>

namespace halvern::logging {

namespace logging_module {

// The host log outlives the application; its listener checks this flag,
// cleared when the application releases its modules, before it forwards a
// record to the bus, which is gone by then.
struct ForwardingGuard {
    // Shared, so the listener still holds a valid flag after the guard itself is destroyed.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    ~ForwardingGuard() { alive->store(false); }
};

} // namespace logging_module

module::Definition module()
{
    using commands::CommandSpec;
    using commands::Type;
    using commands::optional;
    using commands::required;
    // The four words parseLevel accepts; its extra spellings "trace" and "warning" are not offered
    // here.
    auto level = Type::literal({"debug", "info", "warn", "error"}).named("LogLevel");
    auto record = Type::object({required("ts", Type::text()), required("level", level), required("scope", Type::text()),
        required("msg", Type::text()), optional("data", Type::record(Type::any()))})
                      .named("LogRecord", "One record of the core's log ring.");
    // The upper-case levelName spelling, matching what the listener below emits.
    auto hostRecord = Type::object({required("level", Type::literal({"DEBUG", "INFO", "WARN", "ERROR"})),
        required("target", Type::text()), required("message", Type::text())})
                          .named("HostLogRecord", "A record of the host log, as written to the log file.");

    module::Definition definition;
    definition.area = "logging";
    definition.ownCommandNames = {"log"};
    definition.install = [=](module::ModuleContext& context) {
        // The guard lives among the application's owned objects; only its flag is copied into the
        // listener.
        auto& guard = context.keep(std::make_unique<logging_module::ForwardingGuard>());
        // The bus is captured as a pointer and touched only while the flag is still true.
        hostLog().addListener([events = &context.events(), alive = guard.alive](const Record& record) {
            if (!alive->load())
                return;
            events->emit(kLogEvent, Json {{"level", levelName(record.level)}, {"target", record.target},
                                         {"message", record.message}});
        });
        context.commands().declareEvent({std::string(kLogEvent), hostRecord, "Host log records, as they are written."});

        context.commands().add(CommandSpec {"log",
                                   Type::object({required("level", level), required("message", Type::text()),
                                       optional("target", Type::text(), "The source; \"webview\" when absent.")}),
                                   Type::null(), commands::Callers::Both, "Writes one record to the host log."},
            [](const Json& args) -> Task<Result<Json>> {
                // An unknown word is answered with invalidArgument naming it.
                auto parsed = parseLevel(args["level"].get<std::string>());
                if (!parsed)
                    co_return Error::invalidArgument("log: unknown level " + args["level"].get<std::string>());
                // A target that is absent or not a string falls back to "webview".
                std::string target = args.contains("target") && args["target"].is_string()
                    ? args["target"].get<std::string>()
                    : std::string("webview");
                // Goes to the host log only, not through LogRegistry, so it never appears in the
                // ring; cleanField still turns its line breaks into spaces.
                hostLog().write(*parsed, target, args["message"].get<std::string>());
                co_return Json(nullptr);
            });

        context.commands().add(CommandSpec {"logging.recent",
                                   Type::object({optional("limit", Type::number(), "At most this many, newest last.")}),
                                   Type::array(record)},
            [](const Json& args) -> Task<Result<Json>> {
                std::size_t limit = LogRegistry::kRingSize;
                // A null limit counts as absent: the whole ring.
                if (auto found = args.find("limit"); found != args.end() && !found->is_null()) {
                    double requested = found->get<double>();
                    // NaN, infinities and negatives are refused; a fraction is truncated and
                    // anything above 500 is clamped, so 2.7 gives 2 and 900 gives 500.
                    if (!std::isfinite(requested) || requested < 0)
                        co_return Error::invalidArgument("logging.recent: `limit` must be zero or more");
                    limit = static_cast<std::size_t>(std::min(requested, static_cast<double>(LogRegistry::kRingSize)));
                }
                Json records = Json::array();
                // recent is oldest first, so the newest record ends the array.
                for (const auto& entry : LogRegistry::instance().recent(limit))
                    records.push_back(toJson(entry));
                co_return records;
            });

        context.commands().add(CommandSpec {"logging.exportText", Type::object({}), Type::text()},
            [](const Json&) -> Task<Result<Json>> { co_return Json(LogRegistry::instance().exportText()); });
    };
    return definition;
}

} // namespace halvern::logging
