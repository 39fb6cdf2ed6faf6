/*
 * Sorts a record type into one of three conflict levels by the prefix of its lower-cased name.
 * Auto-resolve prefixes are tried first, then manual-review ones, and suggested merge is the
 * default.
 */
#include "sync/ConflictLevels.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace halvern::sync {

ConflictLevel conflictLevelFor(std::string_view entityType)
{
    static constexpr std::array<std::string_view, 4> autoResolve {"photo", "diary", "attachment", "file"};
    static constexpr std::array<std::string_view, 8> manualReview {
        "financial", "payment", "ledger", "cost", "contract", "invoice", "variation", "claim"};
    // Each byte goes through unsigned char so tolower never sees a negative value. "Invoice_Line"
    // becomes "invoice_line" and is reviewed, while "photograph" matches "photo" and resolves
    // itself.
    std::string name(entityType);
    std::transform(name.begin(), name.end(), name.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto startsWithAny = [&name](const auto& prefixes) {
        return std::any_of(prefixes.begin(), prefixes.end(),
            [&name](std::string_view prefix) { return std::string_view(name).starts_with(prefix); });
    };
    if (startsWithAny(autoResolve))
        return ConflictLevel::AutoResolve;
    if (startsWithAny(manualReview))
        return ConflictLevel::ManualReview;
    return ConflictLevel::SuggestedMerge;
}

} // namespace halvern::sync
