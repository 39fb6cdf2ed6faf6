#pragma once

// The vocabulary of workspace records: the kinds of module record, the
// conflict levels and deletion protection per kind, and the shapes the
// workspace service reads and answers.

#include "base/Json.h"
#include "base/KeyTable.h"
#include "records/EntityTypes.h"
#include "records/RecordKind.h"
#include "sync/SyncRecords.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::workspace {

using records::ENTITY_TYPES;
using records::EntityType;
using records::entityTypeKey;
using records::entityTypeKeys;
using records::lowerType;
using records::parseEntityType;


// The shared conflict rule and the deletion protection of the record kinds.
using records::conflictLevelFor;
using records::DELETION_PROTECTION_KEYS;
using records::DeletionProtection;

// The kinds an administrator classifies in the classification registry.
inline constexpr std::array<std::string_view, 5> CLASSIFIABLE_TYPES {"project", "folder", "document", "record", "template"};

struct TypeCount {
    std::string type;
    std::int64_t count = 0;
    bool operator==(const TypeCount&) const = default;
};

// Whether a project may be deleted: blockers are the `block` types present
// (it may not), dependents every other type present; both largest first.
struct DeletionAssessment {
    bool canDelete = true;
    std::vector<TypeCount> blockers;
    std::vector<TypeCount> dependents;
    // What else refuses the deletion, in words (a check an area adds).
    std::vector<std::string> refusals;
    Json toJson() const;
};

enum class LifecycleAction { Archive, Restore, Delete, RestoreDeleted };
inline constexpr auto LIFECYCLE_ACTIONS = keyTable<LifecycleAction>({
    {LifecycleAction::Archive, "archive"},
    {LifecycleAction::Restore, "restore"},
    {LifecycleAction::Delete, "delete"},
    {LifecycleAction::RestoreDeleted, "restore_deleted"},
});

// What a save asks for. A projectId or parentId left out (or null) keeps
// the stored value; data, when given, replaces the stored object whole.
struct SaveEntityInput {
    std::string entityType;
    std::optional<std::string> entityId;
    std::optional<std::string> projectId;
    std::optional<std::string> parentId;
    std::string name;
    std::optional<std::string> classification;
    std::optional<Json> data;
};

// One search result: an entity (its local id) or a project (kind PROJECT).
struct SearchHit {
    std::string kind;
    std::string id;
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> projectId;
    std::string classification;
    std::string updatedAt;
    // The record's business id, which screens open a record by (`id` is its
    // row on this device); a project's is its id.
    std::string entityId;
    Json toJson() const;
};

// The folders every new project starts with, in this order.
inline constexpr std::array<std::string_view, 10> DEFAULT_PROJECT_FOLDERS {
    "Contracts", "Drawings", "Engineering", "Approvals", "Variations", "RFIs", "Photos", "Safety", "Site Diary", "Invoices"};

} // namespace halvern::workspace
