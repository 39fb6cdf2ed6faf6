#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "base/Json.h"
#include "database/Repositories.h"
#include "permissions/Permissions.h"
#include "policy/Classification.h"
#include "workspace/EntityModel.h"
#include "workspace/TransitionHooks.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvern::sync {
class ChangeQueue;
}

namespace halvern::workspace {

// Who is working, as the write gate and the records' stamps see it.
struct WorkspaceSession {
    std::optional<std::string> userId;
    std::optional<std::string> userName;
    std::optional<std::string> tenantId;
    permissions::PermissionSet permissions;
    policy::DeviceTrust deviceTrust = policy::DeviceTrust::Trusted;
};

struct SearchOptions {
    // Type keys to search (PROJECT for projects); none or empty: every type.
    std::vector<std::string> types;
    std::optional<std::string> classification;
    // The most hits answered, newest first.
    std::int64_t limit = 200;
};

// The one write path of module records and projects. Every change runs the
// same steps in one transaction: the offline write gate, the local write,
// one queued sync operation, one audit entry. The audit entry is written in
// a savepoint of its own, so that its failure is logged and never undoes the
// change; a failed enqueue undoes the write, so that no record is stored
// that other devices would never receive. Reads leave out every record the
// device may not hold (classification × device trust).
//
// Every operation runs on the core thread and returns when its transaction
// has committed.
class WorkspaceService {
public:
    using RepositoriesSource = std::function<Result<database::Repositories*>()>;
    using SessionSource = std::function<WorkspaceSession()>;

    WorkspaceService(RepositoriesSource repositories, sync::ChangeQueue& queue, const Clock& clock,
        SessionSource session);

    // --- policy ---
    bool mayStoreLocally(policy::DataClassification classification) const;
    bool mayStoreLocally(std::string_view classification) const;
    // The write gate: a `permission` error carrying the policy's reason.
    Result<void> assertCanWrite(policy::DataClassification classification) const;
    std::string orgId() const;
    std::optional<std::string> actor() const;

    // --- entity reads ---
    Result<database::Page<database::ModuleEntity>> listEntities(
        database::EntityFilter filter = {}, const database::PageRequest& page = {});
    Result<std::optional<database::ModuleEntity>> getEntity(const std::string& type, const std::string& entityId);
    Result<database::Page<database::ModuleEntity>> listDeletedEntities(const database::PageRequest& page = {});
    Result<database::Page<database::Project>> listDeletedProjects(const database::PageRequest& page = {});

    // --- entity writes ---
    Result<database::ModuleEntity> saveEntity(
        const SaveEntityInput& input, const std::optional<database::ModuleEntity>& existing = std::nullopt);
    // A copy of data with the canonical scope keys filled from id-like
    // display values (supplierEntityId ← supplier, ...), never overwriting.
    static Json withScopeRefs(Json data);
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
    Result<database::ModuleEntity> clockIn(std::optional<std::string> projectId = std::nullopt);
    // Null when the user has no open clocked-in timesheet.
    Result<std::optional<database::ModuleEntity>> clockOut();
    Result<database::ModuleEntity> checkOutDocument(const database::ModuleEntity& doc);
    Result<database::ModuleEntity> checkInDocument(
        const database::ModuleEntity& doc, std::optional<std::string> note = std::nullopt);

    // --- projects ---
    // `fields` are the project's fields to set (a partial Project in its
    // JSON form); the rest comes from the stored project or the defaults.
    Result<database::Project> saveProject(
        const Json& fields, const std::optional<database::Project>& existing = std::nullopt);
    Result<database::Project> setProjectArchived(const database::Project& project, bool archived);
    // Soft-deletes the project and every active record in it, all or nothing.
    Result<database::Project> deleteProject(const database::Project& project);
    Result<database::Project> restoreProject(const database::Project& project);
    Result<void> createDefaultFolders(const std::string& projectId);
    Result<DeletionAssessment> assessProjectDeletion(const std::string& projectId);

    // --- search and activity ---
    Result<std::vector<SearchHit>> searchAll(const std::string& q, const SearchOptions& options = {});
    Result<std::vector<database::AuditEvent>> activityForProject(const std::string& projectId, std::int64_t limit = 100);

    const Clock& clock() const { return m_clock; }

private:
    // The passkey of the record upserts, which only this class may make.
    static database::WriteKey writeKey() { return {}; }
    Result<database::Repositories*> repos();
    WorkspaceSession session() const { return m_session ? m_session() : WorkspaceSession {}; }
    std::vector<std::string> storableClassifications() const;
    // Saves inside the caller's open transaction scope (or a new one).
    Result<database::ModuleEntity> saveIn(database::Repositories& repos, const SaveEntityInput& input,
        const std::optional<database::ModuleEntity>& existing);
    Result<database::ModuleEntity> lifecycleIn(
        database::Repositories& repos, const database::ModuleEntity& entity, LifecycleAction action);
    Result<database::ModuleEntity> transitionIn(database::Repositories& repos, const database::ModuleEntity& entity,
        const std::string& action, const std::string& to, const Json& extraData);
    Result<database::Project> saveProjectIn(
        database::Repositories& repos, const Json& fields, const std::optional<database::Project>& existing);
    Result<void> createDefaultFoldersIn(database::Repositories& repos, const std::string& projectId);
    // The catalogue's rules for an edit: refuses changing a signed, final
    // record of an entry immutable when signed; keeps the stored signatures
    // and revision history (only signing and new revisions write them);
    // merges the entry's defaults into a new record; derives the name.
    Result<SaveEntityInput> applyCatalogueRules(
        const SaveEntityInput& input, const std::optional<database::ModuleEntity>& previous) const;
    // Commits the scope; the outermost commit tells the queue's listeners.
    Result<void> finish(database::Database::Transaction& scope);

    RepositoriesSource m_repositories;
    sync::ChangeQueue& m_queue;
    const Clock& m_clock;
    SessionSource m_session;
    TransitionHooks m_hooks;
};

} // namespace halvern::workspace
