/*
 * Declares ten numbered record kinds as owned by the workspace, from a fixed table. Each row gives
 * the entity type, the number prefix, the data field that holds the number, the digits of the
 * local provisional number and the estimate scope. Each row becomes an owned kind with a
 * NumberingScheme built from those values.
 */
#include "workspace/WorkspaceKinds.h"

#include "records/RecordKind.h"

#include <array>

namespace halvern::workspace {

Result<void> declareWorkspaceKinds(records::KindCatalogue& kinds)
{
    using S = records::EstimateScope;
    struct Numbered {
        records::EntityType type;
        std::string_view prefix;
        std::string_view field;
        // Digits of the local provisional number, and what the estimate-driven
        // mode counts under (see NumberingScheme).
        int localDigits;
        S estimateScope;
        // Defaults to true. In the table, only PurchaseOrder sets it to false.
        bool tagged = true;
    };
    using T = records::EntityType;
    // For example, the Rfq row gives prefix "RFQ" in field rfqNumber with 3 local digits, counted
    // under the cost code.
    static constexpr std::array<Numbered, 10> kNumbered {{
        {T::PurchaseOrder, "PO", "poNumber", 4, S::CostCode, false},
        {T::Rfq, "RFQ", "rfqNumber", 3, S::CostCode},
        {T::Variation, "VAR", "variationNumber", 3, S::CostCode},
        {T::Contract, "CON", "contractNumber", 3, S::CostCodeAndProject},
        {T::Invoice, "INV", "invoiceNumber", 4, S::CostCodeAndProject},
        {T::ProgressClaim, "CLM", "claimNumber", 4, S::Project},
        {T::DiaryEntry, "D", "entryNumber", 4, S::Project},
        {T::Estimate, "EST", "estimateNumber", 3, S::Project},
        {T::Commitment, "COM", "commitmentNumber", 3, S::CostCodeAndProject},
        {T::Defect, "DEF", "defectNumber", 4, S::Project},
    }};
    for (const auto& numbered : kNumbered) {
        auto kind = records::ownedKind(numbered.type, "workspace");
        kind.numbering = records::NumberingScheme {kind.syncType, std::string(numbered.prefix), true,
            std::string(numbered.field), false, numbered.localDigits, numbered.estimateScope, numbered.tagged};
        // The first refused declaration stops the loop and is returned. Kinds declared before it
        // are not withdrawn.
        HALVERN_TRY(kinds.declare(std::move(kind)));
    }
    return {};
}

} // namespace halvern::workspace
