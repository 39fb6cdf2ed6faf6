#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "base/Json.h"
#include "database/Repositories.h"
#include "permissions/Permissions.h"
#include "policy/Classification.h"
#include "workspace/EntityModel.h"
#include "workspace/RecordWriter.h"
#include "workspace/TransitionHooks.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvern::workspace {

struct SearchOptions {
    // Type keys to search (PROJECT for projects); none or empty: every type.
    std::vector<std::string> types;
    std::optional<std::string> classification;
    // The most hits answered, newest first.
    std::int64_t limit = 200;
};

// The workspace's own operations over module records: the page's reads
// (leaving out every record the device may not hold: classification ×
// device trust), the generic edits, and the catalogue's moves (workflow
// actions, signing, new revisions), written through the RecordWriter.
// Domain operations live in the areas that own their kinds (projects,
// timesheets, documents, ...), which write through the same writer.
//
// Every operation runs on the core thread and returns when its transaction
// has committed.
class WorkspaceService {
public:
    explicit WorkspaceService(RecordWriter& writer);

    RecordWriter& writer() { return m_writer; }

    // --- policy (the writer's) ---
    bool mayStoreLocally(policy::DataClassification classification) const { return m_writer.mayStoreLocally(classification); }
    bool mayStoreLocally(std::string_view classification) const { return m_writer.mayStoreLocally(classification); }
    Result<void> assertCanWrite(policy::DataClassification classification) const { return m_writer.assertCanWrite(classification); }
    std::string orgId() const { return m_writer.orgId(); }
    std::optional<std::string> actor() const { return m_writer.actor(); }

    // --- entity reads ---
    Result<database::Page<database::ModuleEntity>> listEntities(
        database::EntityFilter filter = {}, const database::PageRequest& page = {});
    Result<std::optional<database::ModuleEntity>> getEntity(const std::string& type, const std::string& entityId);
    Result<database::Page<database::ModuleEntity>> listDeletedEntities(const database::PageRequest& page = {});

    // --- entity writes ---
    // A person's edit, under the catalogue's edit rules (RecordWriter::edit).
    Result<database::ModuleEntity> saveEntity(
        const SaveEntityInput& input, const std::optional<database::ModuleEntity>& existing = std::nullopt);
    static Json withScopeRefs(Json data) { return RecordWriter::withScopeRefs(std::move(data)); }
    Result<database::ModuleEntity> lifecycleEntity(const database::ModuleEntity& entity, LifecycleAction action);
    Result<database::ModuleEntity> transitionEntity(const database::ModuleEntity& entity, const std::string& action,
        const std::string& to, const Json& extraData = Json::object());
    // Runs a workflow action of the record's catalogue entry: checks that the
    // action exists, that the user holds its permission and that the
    // record's status is one it starts from, runs a before-hook (which may
    // refuse), moves the record, then runs an after-hook on the saved record.
    Result<database::ModuleEntity> runWorkflowAction(const database::ModuleEntity& entity, const std::string& action);
    // Appends the current user's signature in a signing role of the entry.
    Result<database::ModuleEntity> signEntity(const database::ModuleEntity& entity, const std::string& role);
    // Starts a fresh approval cycle of a record that is immutable when
    // signed: the current state goes into the revision history, and the
    // record returns to draft at the next version with no signatures.
    Result<database::ModuleEntity> newRevision(const database::ModuleEntity& entity);
    // The bodies of the automation steps that workflow actions run.
    TransitionHooks& hooks() { return m_hooks; }

    // --- search and activity ---
    Result<std::vector<SearchHit>> searchAll(const std::string& q, const SearchOptions& options = {});
    Result<std::vector<database::AuditEvent>> activityForProject(const std::string& projectId, std::int64_t limit = 100);

    const Clock& clock() const { return m_writer.clock(); }

private:
    Result<database::Repositories*> repos() { return m_writer.repositories(); }
    WorkspaceSession session() const { return m_writer.session(); }

    RecordWriter& m_writer;
    TransitionHooks m_hooks;
};

} // namespace halvern::workspace
