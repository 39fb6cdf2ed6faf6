#pragma once

#include "base/Clock.h"
#include "base/Error.h"

#include <cstdint>
#include <string_view>

namespace halvern::database {
class Repositories;
}
namespace halvern::workspace {
class WorkspaceService;
}
namespace halvern::projects {
class ProjectService;
}

namespace halvern::demo {

// The settings key that records when the demo workspace was written, so that
// it is written once per database, even after its records have been edited
// or deleted. It is also what tells a demo database apart: the database
// area's migration 018 keeps the old example rows only where it is set.
inline constexpr std::string_view kDemoSeededKey = "demo.workspaceSeededAt";

struct DemoSeedOutcome {
    // True when this call wrote the workspace; false when it was there already.
    bool seeded = false;
    std::int64_t projects = 0;
    std::int64_t records = 0;
};

// Writes the sample workspace of a small residential builder: five projects
// at different stages with their diary, RFIs, defects, tasks, timesheets,
// safety and quality records, and the organisation's suppliers, plant,
// contacts and cost codes, plus two other devices of the business and a few
// lines of sync history (the only place such example rows are written). Every record goes through the workspace service
// (the write gate, a queued change and an audit entry each), all in one
// transaction, so that the workspace is there whole or not at all. Dates
// are counted from the clock's today, so the workspace always looks current.
Result<DemoSeedOutcome> seedDemoWorkspace(workspace::WorkspaceService& service, projects::ProjectService& projects,
    database::Repositories& repositories, const Clock& clock);

} // namespace halvern::demo
