#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "database/Repositories.h"

#include <cstdint>
#include <optional>
#include <string>

namespace halvern::sync {

// A pulled operation this device could not take, kept whole with the reason.
struct ParkedOperation {
    std::string id;
    // Read from the operation when it names them; it may not.
    std::optional<std::string> operationId;
    std::optional<std::string> entityType;
    std::optional<std::string> entityId;
    std::string raw; // the operation as the platform sent it (JSON text)
    std::string reason;
    std::string parkedAt;

    // {id, operationId, entityType, entityId, raw, reason, parkedAt}
    Json toJson() const;
};

// The parked operations (sync_parked_operations, the sync area's own table).
// A pull parks what it cannot take and moves on; the sync centre lists them
// and retries or discards one.
class ParkedOperations {
public:
    static constexpr std::int64_t kMaxPage = 500;

    // Keeps the entry inside the caller's transaction, stamped by the
    // repositories' clock.
    static Result<ParkedOperation> park(database::Repositories& repos, const Json& raw, const std::string& reason);
    // Newest first, a page at a time (the cursor is the last id of the page before).
    static Result<database::Page<ParkedOperation>> list(
        database::Repositories& repos, std::int64_t limit, const std::optional<std::string>& cursor);
    static Result<std::int64_t> count(database::Repositories& repos);
    static Result<std::optional<ParkedOperation>> get(database::Repositories& repos, const std::string& id);
    // Answers whether an entry was removed.
    static Result<bool> remove(database::Repositories& repos, const std::string& id);
};

} // namespace halvern::sync
