#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "database/Repositories.h"
#include "workspace/EntityModel.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvern::workspace {
class RecordWriter;
class WorkspaceService;
}

namespace halvern::projects {

class ProjectNumbering;

// A check an area adds to a project's deletion, on top of the deletion
// protection its kinds declare: an error refuses the deletion with its text
// (a ledger with posted journals, say).
using DeletionGuard = std::function<Result<void>(const database::Project&, database::Repositories&)>;

// The project operations: save (a new project gets its default folders in
// the same transaction), archive, delete with the cascade to its records,
// restore, and the deletion assessment. Projects are written through the
// record writer like every other record.
class ProjectService {
public:
    ProjectService(workspace::RecordWriter& writer, workspace::WorkspaceService& workspace);

    // `fields` are the project's fields to set (a partial Project in its
    // JSON form); the rest comes from the stored project or the defaults.
    // A new project without a code is numbered by the numbering mode (its
    // counters written in the same change); a change that leaves the code
    // blank, or hands back a placeholder, keeps the stored number.
    Result<database::Project> save(const Json& fields, const std::optional<database::Project>& existing = std::nullopt);
    Result<database::Project> setArchived(const database::Project& project, bool archived);
    // Soft-deletes the project and every active record in it, all or
    // nothing; refused while it holds records of a kind whose deletion
    // protection blocks it, or while a guard refuses.
    Result<database::Project> remove(const database::Project& project);
    Result<database::Project> restore(const database::Project& project);
    Result<void> createDefaultFolders(const std::string& projectId);
    Result<workspace::DeletionAssessment> assessDeletion(const std::string& projectId);
    Result<database::Page<database::Project>> listDeleted(const database::PageRequest& page = {});
    // The project, when this device holds it and may show it.
    Result<std::optional<database::Project>> get(const std::string& projectId);

    void addDeletionGuard(DeletionGuard guard);
    // How a new project saved without a code is numbered (none: it is saved
    // without one).
    void setNumbering(ProjectNumbering* numbering) { m_numbering = numbering; }

private:
    Result<void> createDefaultFoldersIn(database::Repositories& repos, const std::string& projectId);

    workspace::RecordWriter& m_writer;
    workspace::WorkspaceService& m_workspace;
    std::vector<DeletionGuard> m_guards;
    ProjectNumbering* m_numbering = nullptr;
};

} // namespace halvern::projects
