#pragma once

#include "base/Json.h"

#include <optional>
#include <string>
#include <string_view>

namespace halvern::database {
class Repositories;
}

namespace halvern::audit {

struct AuditOptions {
    // Who acted; "system" when nobody is named.
    std::optional<std::string> actor;
    std::optional<std::string> entityType;
    std::optional<std::string> entityId;
    // A small object of named values (never record contents or secrets);
    // null for none.
    Json metadata = nullptr;
};

// Records an entry in the audit trail and logs it on the "audit" logger.
// It never fails its caller: when the entry cannot be stored (no data
// layer, a closed or broken database) a warning is logged and the work that
// was being audited goes on. Pass null when the data layer is unavailable.
void audit(database::Repositories* repositories, std::string_view action, const AuditOptions& options = {});

} // namespace halvern::audit
