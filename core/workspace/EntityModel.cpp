/*
 * Serializes deletion assessments and search hits to JSON, keeping type counts in their given
 * order and writing absent optional texts as null.
 */
#include "workspace/EntityModel.h"

#include <algorithm>
#include <cctype>

namespace halvern::workspace {

namespace {

Json countsJson(const std::vector<TypeCount>& counts)
{
    Json list = Json::array();
    for (const auto& count : counts)
        list.push_back(Json {{"type", count.type}, {"count", count.count}});
    return list;
}

Json optionalText(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

} // namespace

Json DeletionAssessment::toJson() const
{
    // refusals is written as a plain array of strings.
    return Json {{"canDelete", canDelete}, {"blockers", countsJson(blockers)}, {"dependents", countsJson(dependents)},
        {"refusals", refusals}};
}

Json SearchHit::toJson() const
{
    return Json {{"kind", kind}, {"id", id}, {"title", title}, {"subtitle", optionalText(subtitle)},
        {"projectId", optionalText(projectId)}, {"classification", classification}, {"updatedAt", updatedAt}, {"entityId", entityId}};
}

} // namespace halvern::workspace
