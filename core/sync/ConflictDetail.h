#pragma once

#include "base/Error.h"
#include "base/Json.h"

#include <optional>
#include <string>

namespace halvern::database {
class Repositories;
}
namespace halvern::identity {
struct AuthStateValue;
}
namespace halvern::module {
class ModuleContext;
}
namespace halvern::records {
class KindCatalogue;
}

namespace halvern::sync {

// What the conflict centre asks about one of the platform's conflicts so that
// a person can read it: the record and who changed it, as this device knows them.
struct ConflictDetailQuery {
    std::string entityType;
    std::string entityId;
    std::string changedByUserId;
    std::string changedByDeviceId;
    // The two copies the platform sent, for a title when the record is not
    // stored here; null when absent.
    Json localPayload;
    Json serverPayload;
};

struct ConflictDetail {
    // The record's name as stored on this device, else the one either copy
    // carries (`name`, else `title`, on the record or in its `data`).
    std::optional<std::string> title;
    // The person's name: the signed-in user, else one this device has met.
    std::optional<std::string> changedBy;
    // The change came from the signed-in user.
    bool changedByYou = false;
    // The device's name, when this device knows it.
    std::optional<std::string> device;

    Json toJson() const;
};

// Reads the names; nothing is written and nothing leaves the device. An
// unknown record kind is an `invalid_argument` error.
Result<ConflictDetail> readConflictDetail(database::Repositories& repositories, const records::KindCatalogue& kinds,
    const identity::AuthStateValue& auth, const ConflictDetailQuery& query);

// `sync.conflictDetail`, for the page, checked against CAN_RESOLVE_CONFLICTS.
void registerConflictDetail(module::ModuleContext& context);

} // namespace halvern::sync
