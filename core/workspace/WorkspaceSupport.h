#pragma once

#include "audit/Audit.h"
#include "base/Json.h"
#include "database/Repositories.h"

#include <optional>
#include <string>
#include <string_view>

// Small helpers shared by the files of WorkspaceService.
namespace halvern::workspace::detail {

inline Json textOrNull(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// A record's `data.status`; empty without one.
inline std::string statusOf(const Json& data)
{
    if (data.is_object() && data.contains("status") && data["status"].is_string())
        return data["status"].get<std::string>();
    return {};
}

// A record's `data.signatures`; an empty list without them.
inline Json signaturesOf(const Json& data)
{
    if (data.is_object() && data.contains("signatures") && data["signatures"].is_array())
        return data["signatures"];
    return Json::array();
}

// Writes the audit entry in a savepoint of its own: whatever happens to it,
// the change it describes stays as it is.
inline void auditIn(database::Repositories& repos, std::string_view action, const audit::AuditOptions& options)
{
    auto savepoint = repos.transaction();
    audit::audit(&repos, action, options);
    if (savepoint)
        (void)savepoint->commit();
}

} // namespace halvern::workspace::detail
