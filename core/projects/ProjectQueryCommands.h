#pragma once

namespace halvern::module {
class ModuleContext;
}

namespace halvern::projects {

// The project screens' reads (`projects.list`, `projects.get`) and the
// project form's `projects.geocode`, installed by the projects module.
void installQueryCommands(module::ModuleContext& context);

} // namespace halvern::projects
