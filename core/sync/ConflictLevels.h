#pragma once

#include "sync/SyncRecords.h"

#include <string_view>

namespace halvern::sync {

// How much care a conflict on a record of this type needs, one map for the
// platform and the client. The lower-cased type name is matched at its start
// only: photos, diaries, attachments and files resolve themselves (the later
// change may win); financial, payment, ledger, cost, contract, invoice,
// variation and claim records go to a person (a wrong pick costs money);
// everything else is offered as a suggested merge. So "claim" is reviewed
// and "progress_claim" merged.
ConflictLevel conflictLevelFor(std::string_view entityType);

} // namespace halvern::sync
