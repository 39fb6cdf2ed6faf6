/*
 * Stores an audit row through the repositories and, in every case, writes an info record on the
 * "audit" logger. Any failure to store (a null pointer, an error result or an exception) is
 * collected as text and logged as a warning instead of reaching the caller. The info record is
 * built separately from the options, so it is written even when storing failed.
 */
#include "audit/Audit.h"

#include "base/Uuid.h"
#include "database/Repositories.h"
#include "logging/Logger.h"

namespace halvern::audit {

void audit(database::Repositories* repositories, std::string_view action, const AuditOptions& options)
{
    // Built once, on the first call, and shared by every later call.
    static const auto log = logging::createLogger("audit");

    database::AuditEvent event;
    std::string appendError;
    try {
        event.id = uuidV4();
        event.actor = options.actor.value_or("system");
        event.action = std::string(action);
        event.entityType = options.entityType;
        event.entityId = options.entityId;
        // Null metadata leaves the row's field unset; anything else is stored as compact JSON
        // text.
        if (!options.metadata.is_null())
            event.metadata = dumpJson(options.metadata);
        if (!repositories) {
            appendError = "the data layer is not available";
        } else {
            // Stamped by the data layer's clock, like every row it stores.
            event.createdAt = repositories->clock().now().toString();
            if (auto appended = repositories->audit.append(event); !appended)
                appendError = appended.error().message;
        }
    } catch (const std::exception& error) {
        // Auditing must not end the operation it describes, whatever goes wrong.
        appendError = error.what();
    }
    // Only a storing failure warns; the info record below is written regardless.
    if (!appendError.empty())
        log.warn("audit append failed", Json {{"action", std::string(action)}, {"error", appendError}});

    // entityType is not in this record; a missing entityId becomes JSON null.
    Json data {{"actor", options.actor.value_or("system")},
        {"entity", options.entityId ? Json(*options.entityId) : Json(nullptr)}};
    // An object's keys are merged at the top level and can overwrite "actor" or "entity": metadata
    // {"count":3} gives {"actor":"system","entity":null,"count":3}.
    if (options.metadata.is_object()) {
        for (const auto& [key, value] : options.metadata.items())
            data[key] = value;
    } else if (!options.metadata.is_null()) {
        // A non-object value, such as an array or a number, is kept whole under "metadata".
        data["metadata"] = options.metadata;
    }
    log.info(action, std::move(data));
}

} // namespace halvern::audit
