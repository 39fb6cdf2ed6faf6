#include "app/Application.h"

#include "actionqueue/ActionQueueModule.h"
#include "api/ApiModule.h"
#include "catalogue/CatalogueModule.h"
#include "database/DatabaseModule.h"
#include "devices/DevicesModule.h"
#include "documents/DocumentsModule.h"
#include "diagnostics/DiagnosticsModule.h"
#include "http/HttpModule.h"
#include "identity/IdentityCommands.h"
#include "logging/LoggingModule.h"
#include "native/NativeCommands.h"
#include "network/NetworkCommands.h"
#include "onboarding/OnboardingModule.h"
#include "permissions/PermissionCommands.h"
#include "pin/PinModule.h"
#include "policy/PolicyModule.h"
#include "projects/ProjectsModule.h"
#include "settings/SettingsCommands.h"
#include "sync/SyncModule.h"
#include "sync/SyncStartup.h"
#include "updates/UpdatesModule.h"
#include "telemetry/TelemetryModule.h"
#include "timesheets/TimesheetsModule.h"
#include "workspace/WorkspaceModule.h"

namespace halvern::app {

// The one list of the core's areas. An area comes after every area whose
// services it needs; its start-up step runs in this order too. A new area
// adds one line here and nothing else outside its own folder.
std::vector<module::Definition> coreModules()
{
    return {
        logging::module(),
        native::module(),
        database::module(),
        settings::module(),
        http::module(),
        api::module(),
        permissions::module(),
        policy::module(),
        network::module(),
        identity::module(),
        pin::module(),
        actionqueue::module(),
        sync::module(),
        devices::module(),
        catalogue::module(),
        workspace::module(),
        projects::module(),
        timesheets::module(),
        documents::module(),
        onboarding::module(),
        updates::module(),
        telemetry::module(),
        diagnostics::module(),
        // The start-up's running part, after every area it starts.
        sync::startupModule(),
    };
}

} // namespace halvern::app
