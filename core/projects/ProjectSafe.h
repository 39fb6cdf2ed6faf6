#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "database/Records.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::workspace {
class RecordWriter;
}

namespace halvern::projects {

// The project archive ("Project Safe"): one project, its audit trail and its
// site records in a ZIP file whose manifest lists a SHA-256 checksum for
// every member.
inline constexpr std::string_view HVPK_FORMAT = "halvern-archive";
inline constexpr int HVPK_VERSION = 1;
inline constexpr std::string_view HVPK_EXTENSION = ".hvpk";
// The most an archive made here may weigh; a project past it is refused
// rather than held whole in memory and sent to the page.
inline constexpr std::size_t kMaxArchiveBytes = 64u * 1024 * 1024;

// Every directory an archive holds, in order (an empty one as "<dir>/.keep").
extern const std::array<std::string_view, 138> HVPK_DIRS;

struct ArchiveInput {
    database::Project project;
    std::string organizationId;
    std::string exportedBy;
    std::string classification;
    std::string createdAt;
    std::vector<database::AuditEvent> audit;
    // Directory -> records, each written as "<dir>/<id>.json".
    std::map<std::string, std::vector<Json>> entities;
};

// The archive's bytes: the .keep members, the records, project.json,
// audit.json and manifest.json, deflated (level 6).
Result<std::string> buildArchive(const ArchiveInput& input);

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

struct ProjectArchive {
    std::string projectId;
    std::string fileName; // the project's number (else its id) + ".hvpk"
    std::string bytes;
    std::string classification;
};

// Packs one project this device holds: the project, its newest 500 audit
// entries, and its documents, photos, diary entries, RFIs, notes and
// folders (archived and deleted ones too; folders under `variations`), each
// record as its data with `id` and `_meta` {classification, sync_version}.
// Audits `export.project_safe` once the caller has the file
// (auditExport), not here: a cancelled save leaves no entry.
Result<ProjectArchive> exportProjectArchive(workspace::RecordWriter& writer, const std::string& projectId);
void auditExport(workspace::RecordWriter& writer, const ProjectArchive& archive);

} // namespace halvern::projects
