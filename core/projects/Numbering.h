#pragma once

// Project numbers. The five numbering modes of the `projects` settings
// section: `manual` (typed every time), `sequential` (PRJ-000001) and
// `yearly` (PRJ-2026-001), whose sequences the platform owns, `lot`
// (LOT-123) and `street` (42-SMITH). The pure functions compute; the caller
// stores the counters they hand back.

#include "base/Error.h"
#include "base/Json.h"
#include "base/Task.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::settings {
class SettingsService;
}
namespace halvern::sync {
class SyncClient;
}
namespace halvern::workspace {
class RecordWriter;
}

namespace halvern::projects {

// The modes whose sequence the platform owns.
inline constexpr std::array<std::string_view, 2> SERVER_ALLOCATED_MODES {"sequential", "yearly"};
bool isServerAllocatedMode(std::string_view mode);

// What a code is made from besides the settings.
struct ProjectCodeInput {
    std::optional<std::string> lotNumber;
    std::optional<std::string> address;
};

// A code and the part of the `projects` section to write back with it
// (an empty object when nothing changes).
struct ProjectCode {
    std::string code;
    Json patch = Json::object();
};

// The next code of the mode in `cfg` (the `projects` settings section) for
// a project created in `year`, or nothing (manual mode, a blank lot number,
// an address that does not start with a street number and name). The zero
// fill never truncates a sequence wider than the width.
std::optional<ProjectCode> nextProjectCode(const Json& cfg, const ProjectCodeInput& input, int year);

// An offline placeholder: the prefix (PRJ when empty) upper-cased but not
// trimmed, "-TMP-" and six random hexadecimal digits. Never a final number.
std::string provisionalCode(std::string_view prefix);
// True for a placeholder made by provisionalCode (either letter case).
bool isProvisional(std::string_view code);

// How a new project saved without a code is numbered on this device.
struct NewProjectNumber {
    std::optional<std::string> code;
    bool provisional = false;
    // Counters to write into the `projects` section with the project.
    Json patch = Json::object();
};

// The local numbering of a new project: in a server-allocated mode a
// provisional code (counters untouched), which the platform replaces when
// it takes the project; in a demo session, whose records never reach the
// platform, the local counters instead; in the other modes nextProjectCode.
NewProjectNumber localProjectNumber(const Json& cfg, const ProjectCodeInput& input, int year, bool demo);

// Numbers new projects: asks the platform in the server-allocated modes,
// falls back to the local numbering, and writes the counters the local
// numbering moved.
class ProjectNumbering {
public:
    ProjectNumbering(settings::SettingsService& settings, sync::SyncClient& client, workspace::RecordWriter& writer);

    // Whether the platform may be asked at all (the network monitor's word);
    // while it is known to be out of reach a placeholder is used at once.
    void setReachable(std::function<bool()> reachable) { m_reachable = std::move(reachable); }

    // A new project's fields as the page sent them, made ready for saving:
    // a blank or placeholder code is dropped and, in a server-allocated mode
    // outside a demo session, replaced by the platform's number when the
    // platform answers. The page never decides `numberProvisional`.
    Task<Json> prepareNew(Json fields);
    // The local numbering for a new project's fields (the code still blank).
    NewProjectNumber local(const Json& fields) const;
    // Writes moved counters into the `projects` section (inside the caller's
    // change when one is open).
    Result<void> writeCounters(const Json& patch);
    // Publishes the stored settings again after a change that rolled back.
    void reloadSettings();

private:
    settings::SettingsService& m_settings;
    sync::SyncClient& m_client;
    workspace::RecordWriter& m_writer;
    std::function<bool()> m_reachable;
};

// The text of a field when it is a non-blank text, trimmed.
std::optional<std::string> trimmedText(const Json& object, std::string_view key);

} // namespace halvern::projects
