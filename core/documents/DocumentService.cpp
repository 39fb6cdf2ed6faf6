/*
 * Implements document check-out and check-in as edits of the document's JSON data, written back
 * through the RecordWriter, which also supplies the acting user, the clock and the session. Both
 * operations start from a copy of the stored data, or an empty object when it is not one. They
 * change only the check-out and version fields and pass the stored entity to write alongside the
 * new input. holderOf reads the current holder, and heldByAnother builds the conflict error both
 * paths return.
 */
#include "documents/DocumentService.h"

#include "workspace/RecordWriter.h"

#include <fmt/format.h>

namespace halvern::documents {

using database::ModuleEntity;

namespace {

Json textOrNull(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Keeps every identifying field of the stored entity and replaces only its data.
workspace::SaveEntityInput inputOf(const ModuleEntity& doc, Json data)
{
    return {doc.entityType, doc.entityId, doc.projectId, doc.parentId, doc.name, doc.classification, std::move(data)};
}

// The user holding the document checked out; none when it is checked in.
std::optional<std::string> holderOf(const ModuleEntity& doc)
{
    // Non-object data has no holder, so the document counts as checked in.
    if (!doc.data.is_object())
        return std::nullopt;
    auto found = doc.data.find("checkedOutBy");
    // A missing, non-string or empty holder all mean checked in, e.g. {"checkedOutBy": null} or
    // {"checkedOutBy": ""}.
    if (found == doc.data.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

Error heldByAnother(const ModuleEntity& doc, const std::string& holder, std::string_view what)
{
    // The reason code and the holder in the details let callers tell this conflict from other
    // conflicts and show who holds the document.
    return Error::conflict(fmt::format("\"{}\" is checked out by someone else; only they or an administrator can {}.",
                               doc.name, what))
        .withReason("documents.held_by_another")
        .withDetails(Json {{"checkedOutBy", holder}});
}

} // namespace

DocumentService::DocumentService(workspace::RecordWriter& writer)
    : m_writer(writer)
{
}

// Requires a signed-in actor. The same actor may check out again, which refreshes checkedOutAt. A
// hold by anyone else is refused, with no administrator override here.
Result<ModuleEntity> DocumentService::checkOut(const ModuleEntity& doc)
{
    const auto actor = m_writer.actor();
    if (!actor)
        return Error::permission("Sign in to check a document out.").withReason(reasons::kSignInRequired);
    if (auto holder = holderOf(doc); holder && *holder != *actor)
        return heldByAnother(doc, *holder, "check it in");
    Json data = doc.data.is_object() ? doc.data : Json::object();
    data["checkedOutBy"] = textOrNull(m_writer.actor());
    data["checkedOutAt"] = m_writer.clock().now().toString();
    return m_writer.write(inputOf(doc, std::move(data)), doc);
}

// Requires a signed-in actor. A holder other than the actor is refused unless the session carries
// the administrator permission. A document nobody holds can be checked in by anyone signed in.
Result<ModuleEntity> DocumentService::checkIn(const ModuleEntity& doc, std::optional<std::string> note)
{
    const auto actor = m_writer.actor();
    if (!actor)
        return Error::permission("Sign in to check a document in.").withReason(reasons::kSignInRequired);
    if (auto holder = holderOf(doc); holder && *holder != *actor
        && !permissions::can(m_writer.session().permissions, permissions::kAdministratorPermission))
        return heldByAnother(doc, *holder, "check it in");
    Json data = doc.data.is_object() ? doc.data : Json::object();
    // An existing array history is extended; anything else starts a fresh one.
    Json history = data.contains("versionHistory") && data["versionHistory"].is_array() ? data["versionHistory"]
                                                                                        : Json::array();
    auto field = [&data](const char* key) { return data.contains(key) ? data[key] : Json(nullptr); };
    // A missing or non-numeric version counts as 1, so the first check-in records version 1 and
    // stores 2.
    Json version = data.contains("version") && data["version"].is_number() ? data["version"] : Json(1);
    const auto now = m_writer.clock().now().toString();
    // The history entry credits the holder, not the actor. An administrator checking in someone
    // else's document therefore records that person as "by"; the actor is used only when nobody
    // held it.
    Json by = data.contains("checkedOutBy") && !data["checkedOutBy"].is_null() ? data["checkedOutBy"]
                                                                                : textOrNull(m_writer.actor());
    // The entry records the version being closed, e.g. version 3 goes into history as 3 and
    // data.version becomes 4. Both time fields get the same now.
    history.push_back(Json {{"version", version}, {"assetId", field("assetId")}, {"filename", field("filename")},
        {"mimeType", field("mimeType")}, {"size", field("size")}, {"checkedInAt", now}, {"uploadedAt", now},
        {"by", by}, {"uploadedBy", by}, {"note", textOrNull(note)}});
    // An integer version stays an integer; a non-integer one such as 2.5 becomes 3.5.
    data["version"] = version.is_number_integer() ? Json(version.get<std::int64_t>() + 1)
                                                  : Json(version.get<double>() + 1);
    // The fields are set to null rather than removed; holderOf reads null as checked in.
    data["checkedOutBy"] = nullptr;
    data["checkedOutAt"] = nullptr;
    data["versionHistory"] = std::move(history);
    return m_writer.write(inputOf(doc, std::move(data)), doc);
}

} // namespace halvern::documents
