#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "base/Task.h"

#include <string>

namespace halvern {
class Clock;
class EventLoop;
} // namespace halvern

namespace halvern::database {
class DataLayer;
}
namespace halvern::settings {
class SettingsService;
}
namespace halvern::network {
class NetworkMonitor;
}
namespace halvern::identity {
class AuthState;
}
namespace halvern::sync {
class SyncState;
}
namespace halvern::native {
class IPathResolver;
class SaveDialogs;
} // namespace halvern::native

namespace halvern::diagnostics {

// What the services of the core that the diagnostics read are.
struct DiagnosticsSources {
    EventLoop& loop;
    const Clock& clock;
    database::DataLayer& data;
    settings::SettingsService& settings;
    network::NetworkMonitor& network;
    identity::AuthState& auth;
    sync::SyncState& sync;
    native::IPathResolver& paths;
    native::SaveDialogs& dialogs;
};

// The local health snapshot of this installation, and its export. Nothing
// it answers holds a token, a password or a stored secret: the identity is
// the session's provider, e-mail, workspace and roles only.
class DiagnosticsService {
public:
    static constexpr std::size_t kExportedLogRecords = 200;

    explicit DiagnosticsService(DiagnosticsSources sources);

    // What the screen re-reads: {database: {kind, healthy, path}, host,
    // paths (or null), lastAudit: {action, at} (or null), ai: {enabled,
    // providers: [{name, available}]}, logRecords, runtime, identifier,
    // defaults: {identity, platform}}.
    Json snapshot();

    // The export document (see the screen's export) and its file name,
    // halvern-diagnostics-<milliseconds>.json.
    Json exportDocument();
    std::string exportFileName() const;

    // Inside the window: the native save dialog proposes the file name; the
    // document is written where the person chose. {saved, path}; cancelling
    // writes nothing. Refused when there is no window to show a dialog in.
    Task<Result<Json>> saveExport();

private:
    Json databaseState();
    std::string runtime() const;
    Json aiState() const;

    DiagnosticsSources m_sources;
};

} // namespace halvern::diagnostics
