#pragma once

#include "base/Error.h"

namespace halvern::records {
class KindCatalogue;
}

namespace halvern::workspace {

// The numbered kinds whose own areas have not landed yet, declared by the
// workspace with their numbering: purchase orders, RFQs, variations,
// contracts, invoices, progress claims, diary entries, estimates,
// commitments and defects. Each moves to its area's declaration when that
// area arrives; every other kind is the catalogue's generic kind.
Result<void> declareWorkspaceKinds(records::KindCatalogue& kinds);

} // namespace halvern::workspace
