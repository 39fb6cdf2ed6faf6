#include "workspace/WorkspaceKinds.h"

#include "records/RecordKind.h"

#include <array>

namespace halvern::workspace {

Result<void> declareWorkspaceKinds(records::KindCatalogue& kinds)
{
    struct Numbered {
        records::EntityType type;
        std::string_view prefix;
        std::string_view field;
    };
    using T = records::EntityType;
    static constexpr std::array<Numbered, 10> kNumbered {{
        {T::PurchaseOrder, "PO", "poNumber"},
        {T::Rfq, "RFQ", "rfqNumber"},
        {T::Variation, "VAR", "variationNumber"},
        {T::Contract, "CON", "contractNumber"},
        {T::Invoice, "INV", "invoiceNumber"},
        {T::ProgressClaim, "CLM", "claimNumber"},
        {T::DiaryEntry, "D", "entryNumber"},
        {T::Estimate, "EST", "estimateNumber"},
        {T::Commitment, "COM", "commitmentNumber"},
        {T::Defect, "DEF", "defectNumber"},
    }};
    for (const auto& numbered : kNumbered) {
        auto kind = records::ownedKind(numbered.type, "workspace");
        kind.numbering = records::NumberingScheme {
            kind.syncType, std::string(numbered.prefix), true, std::string(numbered.field), false};
        HALVERN_TRY(kinds.declare(std::move(kind)));
    }
    return {};
}

} // namespace halvern::workspace
