#pragma once

#include "app/Application.h"
#include "documents/DocumentService.h"
#include "projects/ProjectService.h"
#include "support/MigratedDatabase.h"
#include "sync/ChangeQueue.h"
#include "timesheets/TimesheetService.h"
#include "workspace/WorkspaceService.h"

#include <string>
#include <vector>

namespace halvern::test {

// The record writer and the areas that write through it over a migrated
// halvern.db file, with a session whose user, permissions and device trust a
// test may change between calls.
struct WorkspaceFixture {
    WorkspaceFixture()
        : writer([this]() -> Result<database::Repositories*> { return &db.repositories(); }, queue, db.clock,
              [this] { return session; }, app::recordKinds())
        , service(writer)
        , projects(writer, service)
        , timesheets(writer)
        , documents(writer)
    {
        session.userId = "user-ada";
        session.userName = "Ada Mason";
        session.tenantId = "org-example";
        session.permissions = permissions::PermissionSet::all();
        session.deviceTrust = policy::DeviceTrust::Trusted;
        // A demo session, as the demo seed writes in; it changes nothing
        // but where sample records may be written (RecordWriter::seed).
        session.demo = true;
    }

    void onDevice(policy::DeviceTrust trust)
    {
        session.deviceTrust = trust;
        session.permissions = permissions::applyDeviceTrustPolicy(permissions::PermissionSet::all(), trust);
    }

    workspace::SaveEntityInput input(std::string type, std::string name, Json data = Json::object(),
        std::optional<std::string> entityId = std::nullopt)
    {
        workspace::SaveEntityInput in;
        in.entityType = std::move(type);
        in.name = std::move(name);
        in.data = std::move(data);
        in.entityId = std::move(entityId);
        return in;
    }

    database::ModuleEntity save(workspace::SaveEntityInput in)
    {
        auto saved = service.saveEntity(in);
        if (!saved)
            throw std::runtime_error(saved.error().message);
        return *saved;
    }

    std::optional<database::ModuleEntity> stored(const std::string& type, const std::string& entityId)
    {
        return db->entities.get(type, database::EntityId(entityId)).value();
    }

    // Pending queue rows of one record, oldest first.
    std::vector<database::SyncQueueItem> queued(const std::string& recordType, const std::string& recordId)
    {
        return db->sync.itemsForRecord(recordType, recordId, {database::SyncStatus::Pending}).value();
    }

    // Audit actions of one entity id, oldest first.
    std::vector<std::string> auditActions(const std::string& entityId, const std::string& prefix = "")
    {
        std::vector<std::string> actions;
        auto rows = db.database()
                        .select("SELECT action FROM audit_log WHERE entity_id = ?1 ORDER BY rowid", {entityId})
                        .value();
        for (const auto& row : rows) {
            auto action = row["action"].get<std::string>();
            if (action.rfind(prefix, 0) == 0)
                actions.push_back(action);
        }
        return actions;
    }

    std::int64_t count(const std::string& sql, const database::Params& params = {})
    {
        return db.database().selectOne(sql, params).value()->begin()->get<std::int64_t>();
    }

    MigratedDatabase db;
    sync::ChangeQueue queue;
    workspace::WorkspaceSession session;
    workspace::RecordWriter writer;
    workspace::WorkspaceService service;
    projects::ProjectService projects;
    timesheets::TimesheetService timesheets;
    documents::DocumentService documents;
};

} // namespace halvern::test
