#include "documents/DocumentService.h"

#include "workspace/RecordWriter.h"

namespace halvern::documents {

using database::ModuleEntity;

namespace {

Json textOrNull(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

workspace::SaveEntityInput inputOf(const ModuleEntity& doc, Json data)
{
    return {doc.entityType, doc.entityId, doc.projectId, doc.parentId, doc.name, doc.classification, std::move(data)};
}

} // namespace

DocumentService::DocumentService(workspace::RecordWriter& writer)
    : m_writer(writer)
{
}

Result<ModuleEntity> DocumentService::checkOut(const ModuleEntity& doc)
{
    Json data = doc.data.is_object() ? doc.data : Json::object();
    data["checkedOutBy"] = textOrNull(m_writer.actor());
    data["checkedOutAt"] = m_writer.clock().now().toString();
    return m_writer.write(inputOf(doc, std::move(data)), doc);
}

Result<ModuleEntity> DocumentService::checkIn(const ModuleEntity& doc, std::optional<std::string> note)
{
    Json data = doc.data.is_object() ? doc.data : Json::object();
    Json history = data.contains("versionHistory") && data["versionHistory"].is_array() ? data["versionHistory"]
                                                                                        : Json::array();
    auto field = [&data](const char* key) { return data.contains(key) ? data[key] : Json(nullptr); };
    Json version = data.contains("version") && data["version"].is_number() ? data["version"] : Json(1);
    const auto now = m_writer.clock().now().toString();
    Json by = data.contains("checkedOutBy") && !data["checkedOutBy"].is_null() ? data["checkedOutBy"]
                                                                                : textOrNull(m_writer.actor());
    history.push_back(Json {{"version", version}, {"assetId", field("assetId")}, {"filename", field("filename")},
        {"mimeType", field("mimeType")}, {"size", field("size")}, {"checkedInAt", now}, {"uploadedAt", now},
        {"by", by}, {"uploadedBy", by}, {"note", textOrNull(note)}});
    data["version"] = version.is_number_integer() ? Json(version.get<std::int64_t>() + 1)
                                                  : Json(version.get<double>() + 1);
    data["checkedOutBy"] = nullptr;
    data["checkedOutAt"] = nullptr;
    data["versionHistory"] = std::move(history);
    return m_writer.write(inputOf(doc, std::move(data)), doc);
}

} // namespace halvern::documents
