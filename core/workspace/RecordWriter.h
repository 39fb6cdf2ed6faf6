#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "base/Json.h"
#include "database/Repositories.h"
#include "permissions/Permissions.h"
#include "policy/Classification.h"
#include "records/RecordKind.h"
#include "workspace/EntityModel.h"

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
    // A demo session: its records never leave this device.
    bool demo = false;
};

// The one writer of workspace records and projects. Every change runs the
// same steps in one transaction: the offline write gate (for the record's
// stored classification and its new one), the rules of the record's kind,
// the local write, one queued sync operation and one audit entry. The audit
// entry is written in a savepoint of its own, so its failure is logged and
// never undoes the change; a failed enqueue undoes the write, so that no
// record is stored that other devices would never receive.
//
// Besides the sync engine, this is the only holder of the repositories'
// write key. Areas write through it; a change of several records is made
// all or nothing inside one `Batch`.
class RecordWriter {
public:
    using RepositoriesSource = std::function<Result<database::Repositories*>()>;
    using SessionSource = std::function<WorkspaceSession()>;

    RecordWriter(RepositoriesSource repositories, sync::ChangeQueue& queue, const Clock& clock, SessionSource session,
        const records::KindCatalogue& kinds);

    // An open change over several writes: every write made before `commit`
    // is part of it, and it rolls back unless committed. Batches nest (the
    // inner one is a savepoint); the outermost commit wakes the sync engine.
    class Batch {
    public:
        database::Repositories& repositories() { return *m_repositories; }
        Result<void> commit();

    private:
        friend class RecordWriter;
        Batch(RecordWriter& writer, database::Repositories& repositories, database::Database::Transaction scope)
            : m_writer(&writer)
            , m_repositories(&repositories)
            , m_scope(std::move(scope))
        {
        }
        RecordWriter* m_writer;
        database::Repositories* m_repositories;
        database::Database::Transaction m_scope;
    };
    Result<Batch> begin();

    // --- policy ---
    bool mayStoreLocally(policy::DataClassification classification) const;
    bool mayStoreLocally(std::string_view classification) const;
    // The write gate: a `permission` error carrying the policy's reason.
    Result<void> assertCanWrite(policy::DataClassification classification) const;
    // The classifications this device may hold, for the readers' queries.
    std::vector<std::string> storableClassifications() const;
    std::string orgId() const;
    std::optional<std::string> actor() const;
    WorkspaceSession session() const { return m_session ? m_session() : WorkspaceSession {}; }
    const Clock& clock() const { return m_clock; }
    const records::KindCatalogue& kinds() const { return m_kinds; }
    Result<database::Repositories*> repositories();

    // --- writes; each is its own transaction, or part of an open batch ---
    // A person's edit (the page's or an area's form): the edit rules of the
    // catalogue apply first (a signed final record is immutable, fields
    // only an operation writes keep their stored values, defaults on
    // create, derived names).
    Result<database::ModuleEntity> edit(
        const SaveEntityInput& input, const std::optional<database::ModuleEntity>& existing = std::nullopt);
    // A sample record of a demo session, written as the sample describes it:
    // the edit rules apply, but its status may be any of its kind's (the
    // workflow's moves are not replayed for records that never leave this
    // device). Refused outside a demo session.
    Result<database::ModuleEntity> seed(const SaveEntityInput& input);
    // The core's own move of a record (a transition, a signature, a check-in):
    // written as given, under the kind's rules and the gate.
    Result<database::ModuleEntity> write(
        const SaveEntityInput& input, const std::optional<database::ModuleEntity>& existing);
    Result<database::ModuleEntity> lifecycle(const database::ModuleEntity& entity, LifecycleAction action);
    // Moves `data.status` to `to` (with the extra data fields) and audits the
    // action as `entity.<type>.<action>`.
    Result<database::ModuleEntity> transition(const database::ModuleEntity& entity, const std::string& action,
        const std::string& to, const Json& extraData = Json::object());
    // `fields` are the project's fields to set (a partial Project in its
    // JSON form); the rest comes from the stored project or the defaults.
    Result<database::Project> saveProject(const Json& fields, const std::optional<database::Project>& existing);
    // An audit entry of the current change (or on its own), in a savepoint
    // of its own.
    void audit(std::string_view action, const std::string& entityType, const std::string& entityId, Json metadata);

    // A copy of data with the canonical scope keys filled from id-like
    // display values (supplierEntityId ← supplier, ...), never overwriting.
    static Json withScopeRefs(Json data);

private:
    // The passkey of the record upserts, which only this class may make.
    static database::WriteKey writeKey() { return {}; }
    Result<void> finish(database::Database::Transaction& scope);
    Result<SaveEntityInput> applyEditRules(
        const SaveEntityInput& input, const std::optional<database::ModuleEntity>& previous) const;
    // Gives a new record of a numbered kind without a number its local
    // number: the kind's prefix and the count of its visible records in the
    // scope, provisional until the platform stamps its own.
    Result<void> numberNew(
        database::Repositories& repos, const records::RecordKind& kind, database::ModuleEntity& record) const;
    Result<database::ModuleEntity> writeIn(database::Repositories& repos, const SaveEntityInput& input,
        const std::optional<database::ModuleEntity>& existing, bool seeding = false);

    RepositoriesSource m_repositories;
    sync::ChangeQueue& m_queue;
    const Clock& m_clock;
    SessionSource m_session;
    const records::KindCatalogue& m_kinds;
};

} // namespace halvern::workspace
