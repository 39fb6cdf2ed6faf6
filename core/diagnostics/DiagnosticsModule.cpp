/*
 * Builds the diagnostics area's module definition. It declares the snapshot result type and names
 * the DiagnosticsService it provides and the eight services it needs. At install time it builds
 * that service from those services and registers three commands on it. The handlers capture the
 * service by reference, so they rely on the reference the context returns staying valid for as
 * long as the commands can run. The snapshot and export commands are synchronous reads wrapped in
 * a coroutine; the save command awaits the service's dialog-and-write step.
 */
#include "diagnostics/DiagnosticsModule.h"

#include "base/Clock.h"
#include "database/DataLayer.h"
#include "diagnostics/DiagnosticsService.h"
#include "identity/AuthState.h"
#include "native/Platform.h"
#include "native/SaveDialog.h"
#include "network/NetworkMonitor.h"
#include "settings/SettingsService.h"
#include "sync/SyncState.h"

namespace halvern::diagnostics {

module::Definition module()
{
    using commands::CommandSpec;
    using commands::Type;
    using commands::required;

    // Five text fields for the host; the snapshot fills this value from native::hostMetadata() in
    // DiagnosticsService.
    auto host = Type::object({required("os", Type::text()), required("arch", Type::text()),
        required("hostname", Type::text()), required("username", Type::text()), required("appVersion", Type::text())});
    auto paths = Type::object({required("appDataDir", Type::text()), required("appLogDir", Type::text()),
        required("databasePath", Type::text())});
    // The service always lists the same provider names with available set to false, so this array
    // is never empty.
    auto providers = Type::array(Type::object({required("name", Type::text()), required("available", Type::boolean())}));
    // The keys and literal values here mirror what DiagnosticsService::snapshot and databaseState
    // build ("sqlite"/"memory", "webkitgtk"/"browser"). A key added to one side without the other
    // makes the declared result disagree with the real answer.
    auto snapshot = Type::object({
                                     required("database",
                                         Type::object({required("kind", Type::literal({"sqlite", "memory"})),
                                             required("healthy", Type::boolean(), "Whether the ping succeeded."),
                                             required("path", Type::text().orNull(), "Null for the in-memory database.")})),
                                     required("host", host),
                                     required("paths", paths.orNull(), "Null when the folders cannot be resolved."),
                                     required("lastAudit",
                                         Type::object({required("action", Type::text()), required("at", Type::text())}).orNull(),
                                         "The newest audit entry."),
                                     required("ai", Type::object({required("enabled", Type::boolean()), required("providers", providers)})),
                                     required("logRecords", Type::integer(), "Records in the session's log buffer."),
                                     required("runtime", Type::literal({"webkitgtk", "browser"})),
                                     required("identifier", Type::text()),
                                     required("defaults",
                                         Type::object({required("identity", Type::text()), required("platform", Type::text())}),
                                         "The build's default endpoints."),
                                 })
                        .named("DiagnosticsSnapshot", "The local health snapshot the Diagnostics screen re-reads.");

    module::Definition definition;
    definition.area = "diagnostics";
    // Each service key pairs a C++ type with its name string; install may only provide or need
    // services declared here.
    definition.provides = {module::ServiceKey::of<DiagnosticsService>("diagnostics::DiagnosticsService")};
    definition.needs = {module::ServiceKey::of<database::DataLayer>("database::DataLayer"),
        module::ServiceKey::of<settings::SettingsService>("settings::SettingsService"),
        module::ServiceKey::of<network::NetworkMonitor>("network::NetworkMonitor"),
        module::ServiceKey::of<identity::AuthState>("identity::AuthState"),
        module::ServiceKey::of<sync::SyncState>("sync::SyncState"),
        module::ServiceKey::of<native::IPathResolver>("native::IPathResolver"),
        module::ServiceKey::of<native::SaveDialogs>("native::SaveDialogs"), module::ServiceKey::of<Clock>("Clock")};
    // The closure captures by value because install runs after module() has returned. The snapshot
    // type built above must be copied into the closure, not referenced.
    definition.install = [=](module::ModuleContext& context) {
        // Aggregate initialisation: the arguments must follow the field order of
        // DiagnosticsSources (loop, clock, data, settings, network, auth, sync, paths, dialogs),
        // or the types will not line up.
        auto& service = context.provide(std::make_unique<DiagnosticsService>(DiagnosticsSources {context.loop(),
            context.need<Clock>(), context.need<database::DataLayer>(), context.need<settings::SettingsService>(),
            context.need<network::NetworkMonitor>(), context.need<identity::AuthState>(), context.need<sync::SyncState>(),
            context.need<native::IPathResolver>(), context.need<native::SaveDialogs>()}));

        auto& commands = context.commands();
        // The service returns plain Json, which the co_return converts into a successful Result.
        commands.add(CommandSpec {"diagnostics.snapshot", Type::object({}), snapshot, commands::Callers::Both,
                         "The database ping, host, paths, newest audit entry and AI providers."},
            [&service](const Json&) -> Task<Result<Json>> { co_return service.snapshot(); });
        // The file name and the document are built by two separate reads of the clock. The
        // milliseconds in the name can therefore differ slightly from the document's generatedAt.
        commands.add(CommandSpec {"diagnostics.export", Type::object({}),
                         Type::object({required("fileName", Type::text(), "halvern-diagnostics-<milliseconds>.json"),
                             required("document", Type::any(), "The export; never a token or a secret.")}),
                         commands::Callers::Both, "The diagnostics export, for a download in browser mode."},
            [&service](const Json&) -> Task<Result<Json>> {
                co_return Json {{"fileName", service.exportFileName()}, {"document", service.exportDocument()}};
            });
        // Restricted to the page caller. The service itself refuses with an error when no native
        // dialog is available, and a cancelled dialog is reported as saved false, not as an error.
        commands.add(CommandSpec {"diagnostics.saveExport", Type::object({}),
                         Type::object({required("saved", Type::boolean(), "False when the dialog was cancelled."),
                             required("path", Type::text().orNull())}),
                         commands::Callers::Page,
                         "Inside the window: the native save dialog, then the export written where the person chose."},
            [&service](const Json&) -> Task<Result<Json>> { co_return co_await service.saveExport(); });
    };
    return definition;
}

} // namespace halvern::diagnostics
