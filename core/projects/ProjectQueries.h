#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "database/Repositories.h"
#include "workspace/EntityModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvern::workspace {
class RecordWriter;
}

namespace halvern::projects {

// What the project register shows: projects whose name, number, client name
// or address contains `search` (letter case folded), of one status when
// given; archived ones (the flag, or the status `archived`) only when
// `showArchived`. Deleted projects never show.
struct RegisterFilter {
    static constexpr std::size_t kMaxSearch = 500;

    std::optional<std::string> search;
    std::optional<std::string> status;
    bool showArchived = false;

    // {search?: text, status?: text, showArchived?: boolean}
    static Result<RegisterFilter> fromJson(const Json& json);
};

// The register's figures over the projects this device may show: how many
// match the filters (every page, not only the first), how many are live and
// archived, and the live ones per status.
struct RegisterStatistics {
    std::int64_t matching = 0;
    std::int64_t live = 0;
    std::int64_t archived = 0;
    std::vector<std::pair<std::string, std::int64_t>> byStatus;
    Json toJson() const;
};

struct RegisterRow {
    database::Project project;
    std::optional<std::string> region;
    Json toJson() const;
};

struct RegisterPage {
    std::vector<RegisterRow> items;
    std::optional<std::string> nextCursor;
    // On the first page only: later pages of the same list share them.
    std::optional<RegisterStatistics> statistics;
    Json toJson() const;
};

// One project with its key figures: its live records per kind, largest
// first (then by kind), and their total.
struct ProjectOverview {
    database::Project project;
    std::optional<std::string> region;
    std::vector<workspace::TypeCount> records;
    std::int64_t recordTotal = 0;
    Json toJson() const;
};

// The reads of the project screens, limited to what this device may hold
// (classification x device trust): the register, most recently changed
// first and paged by key, and one project with its figures.
class ProjectQueries {
public:
    explicit ProjectQueries(workspace::RecordWriter& writer) : m_writer(writer) {}

    Result<RegisterPage> list(const RegisterFilter& filter, const database::PageRequest& page = {});
    // None when the project is not on this device, is deleted, or may not be shown.
    Result<std::optional<ProjectOverview>> get(const std::string& projectId);

private:
    workspace::RecordWriter& m_writer;
};

} // namespace halvern::projects
