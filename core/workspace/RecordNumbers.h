#pragma once

#include "base/Task.h"
#include "workspace/EntityModel.h"

#include <functional>
#include <optional>
#include <string>

namespace halvern::records {
struct RecordKind;
}
namespace halvern::settings {
class SettingsService;
}
namespace halvern::sync {
class SyncClient;
}

namespace halvern::workspace {

class RecordWriter;

// Record number resolution: how a new record of a numbered kind gets its
// number, one routine for every kind, read from the kind's declaration
// (scheme, prefix, the field written, what the estimate-driven mode counts
// under).
//
// The setting `projects.poNumberingMode` picks the platform's counter: in
// `estimate` mode, for a kind whose condition holds (a project, a cost
// code, or both), the project's own counter under the scheme
// (JOB123-03100-CON-01), asked only when the project has a number that is
// not provisional; otherwise the scheme's global counter (CON-2026-000001).
// When the platform cannot be asked or does not answer, the record is left
// without a number and the record writer gives it its local provisional
// one (CON-001), which the platform replaces when it takes the record.
class RecordNumbers {
public:
    RecordNumbers(RecordWriter& writer, settings::SettingsService& settings, sync::SyncClient& client);

    // Whether the platform may be asked at all (the network monitor's word):
    // while it is known to be out of reach, records are numbered locally at
    // once instead of waiting for a call to fail.
    void setReachable(std::function<bool()> reachable) { m_reachable = std::move(reachable); }

    // The input of a save, with the platform's number in the kind's field
    // when it is a new record of a numbered kind without one and the
    // platform gave one. Anything else is returned as it came.
    Task<SaveEntityInput> numbered(SaveEntityInput input);

    // The platform's number for a new record of `kind` in the project (and
    // cost code), or nothing when the record must take a local provisional
    // number. The kind is one of the catalogue's, which outlives the call.
    Task<std::optional<std::string>> allocate(
        const records::RecordKind* kind, std::optional<std::string> projectId, std::string costCode);

private:
    RecordWriter& m_writer;
    settings::SettingsService& m_settings;
    sync::SyncClient& m_client;
    std::function<bool()> m_reachable;
};

} // namespace halvern::workspace
