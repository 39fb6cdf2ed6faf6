/*
 * Gathers a read-only health picture from the services in DiagnosticsSources and turns it into two
 * JSON shapes. One is the snapshot the screen re-reads. The other is a larger export document that
 * adds endpoints, network state, session identity, device trust, sync counts and, when settings
 * allow, recent log records. databaseState, runtime and aiState feed both shapes, so the two agree
 * on those parts. saveExport chains the native save dialog, the export document and a file write
 * run through the loop's blocking(), then resumes with {saved, path}.
 */
#include "diagnostics/DiagnosticsService.h"

#include "base/AppInfo.h"
#include "base/Clock.h"
#include "base/EventLoop.h"
#include "database/DataLayer.h"
#include "database/Repositories.h"
#include "identity/AuthState.h"
#include "logging/Logger.h"
#include "native/NativeCommands.h"
#include "native/SaveDialog.h"
#include "network/NetworkMonitor.h"
#include "policy/Classification.h"
#include "settings/SettingsService.h"
#include "sync/ParkedOperations.h"
#include "sync/SyncState.h"

#include <fmt/format.h>

#include <cstdio>

namespace halvern::diagnostics {

DiagnosticsService::DiagnosticsService(DiagnosticsSources sources) : m_sources(sources) {}

// When repositories() fails, memory and healthy are both false. The answer is then kind "sqlite",
// healthy false, and the path read from databasePath().
Json DiagnosticsService::databaseState()
{
    auto repos = m_sources.data.repositories();
    bool memory = repos && (*repos)->kind == database::RepositoryKind::Memory;
    bool healthy = repos && (*repos)->ping().ok();
    Json path = memory ? Json(nullptr) : Json(m_sources.data.databasePath().string());
    return Json {{"kind", memory ? "memory" : "sqlite"}, {"healthy", healthy}, {"path", path}};
}

std::string DiagnosticsService::runtime() const
{
    // The window is the only front door with a native dialog.
    return m_sources.dialogs.available() ? "webkitgtk" : "browser";
}

// enabled is true only when the settings document has an object under "ai" whose "enabled" is
// true. For example, {"ai": {"enabled": true}} gives true, while {"ai": true} or no "ai" key gives
// false.
Json DiagnosticsService::aiState() const
{
    // No AI provider is installed in this build, so none is available;
    // the screen says so rather than guessing.
    Json providers = Json::array();
    for (const char* name : {"local", "cloud"})
        providers.push_back(Json {{"name", name}, {"available", false}});
    bool enabled = false;
    const Json& document = m_sources.settings.current().document();
    if (auto ai = document.find("ai"); ai != document.end() && ai->is_object())
        enabled = ai->value("enabled", false);
    return Json {{"enabled", enabled}, {"providers", std::move(providers)}};
}

// lastAudit stays null when the repositories are unavailable, the audit list fails or it returns
// no items.
Json DiagnosticsService::snapshot()
{
    Json lastAudit = nullptr;
    if (auto repos = m_sources.data.repositories()) {
        database::PageRequest newest;
        // A page of one item; its first entry is what the snapshot reports as the newest audit
        // entry.
        newest.limit = 1;
        if (auto page = (*repos)->audit.list(newest); page && !page->items.empty())
            lastAudit = Json {{"action", page->items.front().action}, {"at", page->items.front().createdAt}};
    }
    // A failed path resolution becomes null rather than failing the whole snapshot, matching the
    // nullable paths field of the declared type.
    auto paths = native::appPaths(m_sources.paths);
    return Json {{"database", databaseState()}, {"host", native::hostMetadata()},
        {"paths", paths ? *paths : Json(nullptr)}, {"lastAudit", lastAudit}, {"ai", aiState()},
        {"logRecords", logging::LogRegistry::instance().recent().size()}, {"runtime", runtime()},
        {"identifier", std::string(app::kAppIdentifier)},
        {"defaults", Json {{"identity", std::string(app::kDefaultIdentityBaseUrl)},
                         {"platform", std::string(app::kDefaultPlatformApiUrl)}}}};
}

// identity stays null when nobody is signed in. The tenant falls back to the session's tenantId
// when the session has no organization.
Json DiagnosticsService::exportDocument()
{
    const auto& settings = m_sources.settings.current();
    const auto& auth = m_sources.auth.get();
    Json identity = nullptr;
    if (auth.session) {
        const auto& session = *auth.session;
        identity = Json {{"provider", session.provider}, {"user", session.user.email},
            {"tenant", session.organization ? session.organization->name : session.tenantId},
            {"roles", session.user.roles}};
    }
    const auto& sync = m_sources.sync.get();
    Json providers = Json::object();
    // Turns the provider array into a name-to-word map, e.g. {"local": "unavailable", "cloud":
    // "unavailable"}.
    for (const auto& provider : aiState()["providers"])
        providers[provider["name"].get<std::string>()] = provider["available"].get<bool>() ? "available" : "unavailable";

    Json document = Json::object();
    document["generatedAt"] = m_sources.clock.now().toString();
    document["app"] = Json {{"version", std::string(app::kVersion)}, {"runtime", runtime()},
        {"identifier", std::string(app::kAppIdentifier)}};
    document["environment"] = settings.environment();
    document["endpoints"] = Json {{"identity", settings.identityBaseUrl()}, {"platform", settings.platformApiUrl()}};
    document["database"] = databaseState();
    document["network"] = m_sources.network.state().toJson();
    document["identity"] = identity;
    document["device"] = Json {{"trust", std::string(policy::formatDeviceTrust(auth.deviceTrust))}};
    // Pulled operations this device could not take and parked.
    Json parked = nullptr;
    // parked stays null when the repositories or the parked count cannot be had, so the export
    // tells "unknown" apart from a real count.
    if (auto repos = m_sources.data.repositories()) {
        if (auto count = sync::ParkedOperations::count(**repos))
            parked = *count;
    }
    document["sync"] = Json {{"counts", sync.counts.toJson()}, {"running", sync.running},
        {"lastRefreshedAt", sync.lastRefreshedAt ? Json(*sync.lastRefreshedAt) : Json(nullptr)},
        {"parkedOperations", parked}};
    document["ai"] = std::move(providers);
    // Log records are exported only when the setting allows it, capped at kExportedLogRecords
    // (200) of the most recent records.
    if (settings.includeLogsInDiagnostics()) {
        Json logs = Json::array();
        for (const auto& record : logging::LogRegistry::instance().recent(kExportedLogRecords))
            logs.push_back(logging::toJson(record));
        document["logs"] = std::move(logs);
    }
    return document;
}

std::string DiagnosticsService::exportFileName() const
{
    // E.g. epochMillis 1234 gives "halvern-diagnostics-1234.json".
    return fmt::format("halvern-diagnostics-{}.json", m_sources.clock.now().epochMillis());
}

Task<Result<Json>> DiagnosticsService::saveExport()
{
    // Refused before any dialog opens, so the browser path never waits on a dialog.
    if (!m_sources.dialogs.available())
        co_return Error::failed("Saving through a dialog needs the desktop window; in the browser the export is downloaded.");
    native::SaveDialogRequest request {"Export diagnostics", exportFileName(), "JSON", "json"};
    auto chosen = co_await m_sources.dialogs.choose(std::move(request));
    // Cancelling is a normal outcome: nothing is written and no error is returned.
    if (!chosen)
        co_return Json {{"saved", false}, {"path", nullptr}};
    // The document is built only after the person has chosen a place, so generatedAt reflects the
    // time after the dialog closed. It is indented by two with a trailing newline.
    std::string text = dumpJson(exportDocument(), 2) + "\n";
    // target and text are copied into the blocking lambda so it owns everything it uses,
    // independent of this coroutine's locals.
    auto target = *chosen;
    auto written = co_await m_sources.loop.blocking([target, text] { return native::writeWholeFile(target, text); });
    // A failed write is returned as the error, and the success log line is skipped.
    if (!written)
        co_return written.error();
    logging::createLogger("diagnostics").info("diagnostics exported");
    co_return Json {{"saved", true}, {"path", target.string()}};
}

} // namespace halvern::diagnostics
