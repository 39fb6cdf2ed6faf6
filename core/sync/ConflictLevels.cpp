#include "sync/ConflictLevels.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace halvern::sync {

namespace {

constexpr std::array<std::string_view, 13> kManualReviewTypes {"contract", "variation", "progress_claim", "claim",
    "invoice", "purchase_order", "commitment", "budget", "estimate", "supplier_quote", "supplier_contract", "payment",
    "payslip"};

constexpr std::array<std::string_view, 9> kSuggestedMergeTypes {"note", "diary_entry", "diary", "comment", "rfi",
    "portal_message", "message", "task", "project"};

} // namespace

ConflictLevel conflictLevelFor(std::string_view entityType)
{
    std::string type(entityType);
    std::transform(type.begin(), type.end(), type.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), type) != list.end(); };
    if (in(kManualReviewTypes))
        return ConflictLevel::ManualReview;
    if (in(kSuggestedMergeTypes))
        return ConflictLevel::SuggestedMerge;
    return ConflictLevel::AutoResolve;
}

} // namespace halvern::sync
