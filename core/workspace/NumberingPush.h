#pragma once

#include "base/Json.h"
#include "workspace/EntityModel.h"

#include <string>
#include <vector>

namespace halvern::settings {
class AppSettings;
}

namespace halvern::workspace {

class WorkspaceService;

// The numbering schemes the platform allocates numbers from, as
// NUMBERING_CONFIGURATION records: after a change to a `numbering…` field of
// the projects section, the project scheme; after a change to
// `poNumberingMode`, the eleven fixed procurement and commercial schemes.
// Nothing for other changes.
std::vector<SaveEntityInput> numberingConfigurations(
    const std::string& section, const Json& patch, const settings::AppSettings& settings);

// Saves them in order through the write path. Best effort: the first
// failure ends the batch, is logged and never reaches the settings change.
void pushNumberingConfigurations(WorkspaceService& workspace, const std::string& section, const Json& patch,
    const settings::AppSettings& settings);

} // namespace halvern::workspace
