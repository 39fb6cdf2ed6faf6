#pragma once

#include "sync/SyncRecords.h"

#include <string_view>

namespace halvern::sync {

// How much care a conflict on a record of this type needs when two devices
// changed it from the same version:
// - MANUAL_REVIEW for money and contract records (contracts, variations,
//   claims, invoices, purchase orders, commitments, budgets, estimates,
//   supplier quotes and contracts, payments): a wrong pick costs money, so a
//   person must compare both versions;
// - SUGGESTED_MERGE for free text that people write side by side (notes,
//   diary entries, comments, RFIs, messages, tasks, projects): both versions
//   usually carry something worth keeping;
// - AUTO_RESOLVE for everything else, where the later change may simply win.
// Types are compared in lower case.
ConflictLevel conflictLevelFor(std::string_view entityType);

} // namespace halvern::sync
