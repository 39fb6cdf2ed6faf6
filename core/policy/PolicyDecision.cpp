/*
 * Gives each PolicyReason its bridge key and user text from the header's table, serialises
 * decisions to JSON, and turns a PolicyError into a permission Error whose reason carries a
 * "policy." prefix. A compile-time check keeps the enumerator-indexed lookups valid.
 */
#include "policy/PolicyDecision.h"

namespace halvern::policy {

namespace {

constexpr bool reasonLabelsFollowTheEnumerators()
{
    // Row i must hold the enumerator whose value is i, so indexing the table by value finds the
    // right row.
    for (std::size_t i = 0; i < POLICY_REASON_LABELS.size(); ++i) {
        if (static_cast<std::size_t>(POLICY_REASON_LABELS[i].reason) != i)
            return false;
    }
    return true;
}
// The lookups index POLICY_REASON_LABELS by enumerator.
static_assert(reasonLabelsFollowTheEnumerators());

} // namespace

std::string_view policyReasonKey(PolicyReason reason)
{
    return POLICY_REASON_LABELS[static_cast<std::size_t>(reason)].key;
}

std::string_view policyReasonLabel(PolicyReason reason)
{
    return POLICY_REASON_LABELS[static_cast<std::size_t>(reason)].label;
}

std::optional<PolicyReason> parsePolicyReason(std::string_view key)
{
    for (const auto& entry : POLICY_REASON_LABELS) {
        if (entry.key == key)
            return entry.reason;
    }
    return std::nullopt;
}

Json toJson(const PolicyDecision& decision)
{
    Json reason = nullptr;
    // A decision without a reason serialises reason as null, whether allowed or not.
    if (decision.reason)
        reason = std::string(policyReasonKey(*decision.reason));
    return Json {{"allowed", decision.allowed}, {"reason", std::move(reason)}};
}

std::string PolicyError::message() const
{
    if (!decision.reason)
        return "Denied";
    return std::string(policyReasonLabel(*decision.reason));
}

std::string PolicyError::reasonKey() const
{
    if (!decision.reason)
        return "policy.denied";
    // DeviceBlocked, for example, gives "policy.device_blocked".
    return "policy." + std::string(policyReasonKey(*decision.reason));
}

// Permission is the error kind; the message and reason come from the two methods above.
Error PolicyError::toError() const { return Error::permission(message()).withReason(reasonKey()); }

} // namespace halvern::policy
