#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "base/Json.h"
#include "sync/SyncRecords.h"

namespace halvern::sync {

// Fills the references the platform's scope rules read from the free-text
// fields a record was entered with. When the payload has an object `data`,
// each of supplierEntityId, contactEntityId, workerUserId and
// assigneeUserId that is absent (or null) there is copied from supplier,
// contact, userId and assignee respectively, when that is a non-empty text
// without blanks. Anything else is returned unchanged.
Json normaliseScopeReferences(Json payload);

// The wire form of a queue item: its payload parsed (at most 64 levels
// deep), the scope references filled in, stamped with the clock's now (the
// platform accepts an envelope only shortly after its timestamp, so it is
// taken when the envelope is sent) and checksummed. Refused when the
// operation is not CREATE, UPDATE or DELETE or the payload is not a JSON
// object or null.
Result<SyncOperationEnvelope> buildEnvelope(const SyncQueueItem& item, const SyncContext& ctx, const Clock& clock);

} // namespace halvern::sync
