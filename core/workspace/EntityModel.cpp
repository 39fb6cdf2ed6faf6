#include "workspace/EntityModel.h"

#include <algorithm>
#include <cctype>

namespace halvern::workspace {

std::string_view entityTypeKey(EntityType type) { return ENTITY_TYPES.key(type); }

std::optional<EntityType> parseEntityType(std::string_view key) { return ENTITY_TYPES.find(key); }

std::vector<std::string> entityTypeKeys()
{
    std::vector<std::string> keys;
    for (const auto& entry : ENTITY_TYPES)
        keys.emplace_back(entry.key);
    return keys;
}

std::string lowerType(std::string_view type)
{
    std::string lower(type);
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

const std::vector<ProtectionEntry> DELETION_PROTECTION = [] {
    using T = EntityType;
    std::vector<ProtectionEntry> entries;
    for (auto type : {T::Contract, T::Variation, T::ContractSignatureRequest, T::VariationApproval, T::ProgressClaim,
             T::Invoice, T::CostCode, T::Account, T::Journal, T::Budget, T::Commitment, T::PurchaseOrder, T::Estimate,
             T::Tender, T::Rfq, T::RfqResponse, T::SupplierQuote, T::SupplierInvoice, T::SupplierContract,
             T::GoodsReceipt, T::ImportBatch})
        entries.push_back({type, DeletionProtection::Block});
    for (auto type : {T::BankRecon, T::Timesheet, T::WorkforceEntry, T::WorkerAvailability, T::LabourAllocation,
             T::Crew, T::PayrollRun, T::Weather, T::DiaryEntry, T::Rfi, T::Defect, T::Incident, T::Ncr, T::Inspection,
             T::Swms, T::Programme, T::ScheduleActivity, T::Client})
        entries.push_back({type, DeletionProtection::Warn});
    for (auto type : {T::Folder, T::Note, T::Photo, T::Document, T::Contact, T::CalendarEvent, T::Task})
        entries.push_back({type, DeletionProtection::None});
    return entries;
}();

DeletionProtection protectionFor(std::string_view type)
{
    auto parsed = parseEntityType(type);
    if (!parsed)
        return DeletionProtection::Warn;
    for (const auto& entry : DELETION_PROTECTION) {
        if (entry.type == *parsed)
            return entry.protection;
    }
    return DeletionProtection::Warn;
}

namespace {

Json countsJson(const std::vector<TypeCount>& counts)
{
    Json list = Json::array();
    for (const auto& count : counts)
        list.push_back(Json {{"type", count.type}, {"count", count.count}});
    return list;
}

Json optionalText(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

} // namespace

Json DeletionAssessment::toJson() const
{
    return Json {{"canDelete", canDelete}, {"blockers", countsJson(blockers)}, {"dependents", countsJson(dependents)}};
}

Json SearchHit::toJson() const
{
    return Json {{"kind", kind}, {"id", id}, {"title", title}, {"subtitle", optionalText(subtitle)},
        {"projectId", optionalText(projectId)}, {"classification", classification}, {"updatedAt", updatedAt}};
}

} // namespace halvern::workspace
