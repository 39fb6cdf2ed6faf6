#pragma once

// The small vocabularies a record kind is declared in, kept apart from the
// declarations so that the wire records of the sync contract can name them
// without taking in the rest.

#include "base/KeyTable.h"

namespace halvern::records {

// How much care a conflict on a record of the kind needs.
enum class ConflictLevel { AutoResolve, SuggestedMerge, ManualReview };
inline constexpr auto kConflictLevelKeys = keyTable<ConflictLevel>({
    {ConflictLevel::AutoResolve, "AUTO_RESOLVE"},
    {ConflictLevel::SuggestedMerge, "SUGGESTED_MERGE"},
    {ConflictLevel::ManualReview, "MANUAL_REVIEW"},
});
static_assert(kConflictLevelKeys.isOneToOne());

// What deleting a record's project must respect: `block` kinds stop a
// project deletion, every other kind is cascade-deleted with it (`warn`
// kinds are named in the confirmation).
enum class DeletionProtection { None, Warn, Block };
inline constexpr auto DELETION_PROTECTION_KEYS = keyTable<DeletionProtection>({
    {DeletionProtection::None, "none"},
    {DeletionProtection::Warn, "warn"},
    {DeletionProtection::Block, "block"},
});
static_assert(DELETION_PROTECTION_KEYS.isOneToOne());

// Who besides the staff may hold a record of the kind, before its payload
// is read: the people an access record is about, the worker a workforce
// record is about, the suppliers a procurement record names, the client a
// client-facing record is for; `general` kinds are scoped by their payload
// alone (private, contact, project, tenant).
enum class ScopeGroup { General, Access, Worker, Supplier, Client };
inline constexpr auto kScopeGroupKeys = keyTable<ScopeGroup>({
    {ScopeGroup::General, "general"},
    {ScopeGroup::Access, "access"},
    {ScopeGroup::Worker, "worker"},
    {ScopeGroup::Supplier, "supplier"},
    {ScopeGroup::Client, "client"},
});
static_assert(kScopeGroupKeys.isOneToOne());

} // namespace halvern::records
