#pragma once

#include "base/Error.h"
#include "database/Records.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace halvern::workspace {

class WorkspaceService;

// The bodies of the named automation steps that workflow actions run with
// their transitions. The catalogue names the steps; the area that owns a
// step registers its body here when it starts. A step with no body yet lets
// its transition go ahead, and the first such transition logs it.
//
// A step run before the transition (`hookBefore`) sees the record as stored
// and refuses the transition by returning an error; the record stays as it
// was. A step run after sees the saved record; its failure is logged and
// does not undo the transition that has already been saved.
class TransitionHooks {
public:
    using Body = std::function<Result<void>(WorkspaceService&, const database::ModuleEntity&)>;

    // Refused for a name the catalogue does not know (a typo would otherwise
    // never run) and for a second body under the same name.
    Result<void> add(std::string_view name, Body body);
    bool has(std::string_view name) const { return m_bodies.find(name) != m_bodies.end(); }

    // Runs the named step's body; without one, logs the name once and
    // succeeds.
    Result<void> run(std::string_view name, WorkspaceService& service, const database::ModuleEntity& record);

private:
    std::map<std::string, Body, std::less<>> m_bodies;
    std::set<std::string, std::less<>> m_reportedMissing;
};

} // namespace halvern::workspace
