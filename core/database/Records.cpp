/*
 * Describes each stored record type once, as a list of fields, and derives from that list its JSON
 * conversion, its SQL column list, reading a row, binding a row and turning a JSON patch into
 * column values. Each RecordInfo specialization gives the record's name for messages, whether
 * nulls are left out of its JSON, and its fields in column order. The templates walk that list,
 * using std::visit on each member pointer and choosing a branch by the member's type at compile
 * time. readRecord and bindRecord use consecutive columns or parameters in that same order, so any
 * SELECT or INSERT must list columns exactly as recordColumnList gives them. The macro at the end
 * defines each type's toJson and fromJson and instantiates the templates for it.
 */
#include "database/Records.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <variant>

namespace halvern::database {

// Every record is described once, as a table of its fields (JSON key, column,
// member), and the JSON form, the row reading, the binding and partial
// updates are all derived from that table. Adding a column is one line.
namespace records_detail {

// The field types a record can hold. A member of any other type cannot be listed, and each helper
// below has one branch per alternative, with a static_assert catching the rest.
template <typename R>
using Member = std::variant<std::string R::*, std::optional<std::string> R::*, std::int64_t R::*,
    std::optional<std::int64_t> R::*, bool R::*, std::optional<double> R::*, std::vector<std::string> R::*, Json R::*>;

// One field: its JSON key, its SQL column, and the member that holds it.
template <typename R>
struct FieldSpec {
    std::string_view key;
    std::string_view column;
    Member<R> member;
    // Read only by recordFromJson, where a missing or null value is an error. Rows and patches
    // ignore it.
    bool required = false;
};

// Only declared here. Each record type supplies a specialization, and using the templates with a
// type that has none fails to compile.
template <typename R>
struct RecordInfo;

template <>
struct RecordInfo<Project> {
    // Prefix of every error message about this record, e.g. "project: `name` is required".
    static constexpr std::string_view name = "project";
    // A project's JSON leaves out what the row does not hold.
    static constexpr bool omitNulls = true;
    // The order of this list is the order of the columns in recordColumnList, readRecord and
    // bindRecord. Inserting an entry shifts every later column and parameter index. Built once, on
    // first use, as a function-local static.
    static const std::vector<FieldSpec<Project>>& fields()
    {
        static const std::vector<FieldSpec<Project>> list {
            {"id", "id", &Project::id, true},
            {"orgId", "org_id", &Project::orgId, true},
            {"name", "name", &Project::name, true},
            {"code", "code", &Project::code},
            {"clientName", "client_name", &Project::clientName},
            {"address", "address", &Project::address},
            {"status", "status", &Project::status},
            {"startDate", "start_date", &Project::startDate},
            {"endDate", "end_date", &Project::endDate},
            {"budgetCents", "budget_cents", &Project::budgetCents},
            {"version", "version", &Project::version},
            {"updatedAt", "updated_at", &Project::updatedAt},
            {"deletedAt", "deleted_at", &Project::deletedAt},
            {"classification", "classification", &Project::classification},
            {"projectType", "project_type", &Project::projectType},
            {"tags", "tags", &Project::tags},
            {"description", "description", &Project::description},
            {"targetEndDate", "target_end_date", &Project::targetEndDate},
            {"archived", "archived", &Project::archived},
            {"clientContactId", "client_contact_id", &Project::clientContactId},
            {"tenderSubmittedDate", "tender_submitted_date", &Project::tenderSubmittedDate},
            {"awardDate", "award_date", &Project::awardDate},
            {"lotNumber", "lot_number", &Project::lotNumber},
            {"clientId", "client_id", &Project::clientId},
            {"state", "state", &Project::state},
            {"latitude", "latitude", &Project::latitude},
            {"longitude", "longitude", &Project::longitude},
            {"numberProvisional", "number_provisional", &Project::numberProvisional},
        };
        return list;
    }
};

template <>
struct RecordInfo<SyncQueueItem> {
    static constexpr std::string_view name = "sync queue item";
    // Unlike a project, empty nullable fields are written out as null, so this record's JSON
    // always carries every key.
    static constexpr bool omitNulls = false;
    static const std::vector<FieldSpec<SyncQueueItem>>& fields()
    {
        static const std::vector<FieldSpec<SyncQueueItem>> list {
            {"id", "id", &SyncQueueItem::id, true},
            {"recordType", "record_type", &SyncQueueItem::recordType, true},
            {"recordId", "record_id", &SyncQueueItem::recordId, true},
            {"operation", "operation", &SyncQueueItem::operation, true},
            {"status", "status", &SyncQueueItem::status},
            {"version", "version", &SyncQueueItem::version},
            {"userId", "user_id", &SyncQueueItem::userId},
            {"payload", "payload", &SyncQueueItem::payload},
            {"error", "error", &SyncQueueItem::error},
            {"attempts", "attempts", &SyncQueueItem::attempts},
            {"createdAt", "created_at", &SyncQueueItem::createdAt},
            {"updatedAt", "updated_at", &SyncQueueItem::updatedAt},
            {"syncedAt", "synced_at", &SyncQueueItem::syncedAt},
            {"conflictId", "conflict_id", &SyncQueueItem::conflictId},
            {"conflictLevel", "conflict_level", &SyncQueueItem::conflictLevel},
            {"remoteVersion", "remote_version", &SyncQueueItem::remoteVersion},
            {"remotePayload", "remote_payload", &SyncQueueItem::remotePayload},
        };
        return list;
    }
};

template <>
struct RecordInfo<SyncEvent> {
    static constexpr std::string_view name = "sync event";
    static constexpr bool omitNulls = false;
    static const std::vector<FieldSpec<SyncEvent>>& fields()
    {
        static const std::vector<FieldSpec<SyncEvent>> list {
            {"id", "id", &SyncEvent::id, true},
            {"queueId", "queue_id", &SyncEvent::queueId},
            {"direction", "direction", &SyncEvent::direction, true},
            {"status", "status", &SyncEvent::status, true},
            {"message", "message", &SyncEvent::message},
            {"recordType", "record_type", &SyncEvent::recordType},
            {"recordId", "record_id", &SyncEvent::recordId},
            {"createdAt", "created_at", &SyncEvent::createdAt},
        };
        return list;
    }
};

template <>
struct RecordInfo<DeviceRegistration> {
    static constexpr std::string_view name = "device";
    static constexpr bool omitNulls = false;
    static const std::vector<FieldSpec<DeviceRegistration>>& fields()
    {
        static const std::vector<FieldSpec<DeviceRegistration>> list {
            {"id", "id", &DeviceRegistration::id, true},
            {"name", "name", &DeviceRegistration::name, true},
            {"platform", "platform", &DeviceRegistration::platform, true},
            {"osVersion", "os_version", &DeviceRegistration::osVersion},
            {"appVersion", "app_version", &DeviceRegistration::appVersion},
            {"trustStatus", "trust_status", &DeviceRegistration::trustStatus},
            {"lastSyncAt", "last_sync_at", &DeviceRegistration::lastSyncAt},
            {"registeredAt", "registered_at", &DeviceRegistration::registeredAt},
            {"isCurrent", "is_current", &DeviceRegistration::isCurrent},
        };
        return list;
    }
};

template <>
struct RecordInfo<User> {
    static constexpr std::string_view name = "user";
    static constexpr bool omitNulls = false;
    static const std::vector<FieldSpec<User>>& fields()
    {
        static const std::vector<FieldSpec<User>> list {
            {"id", "id", &User::id, true},
            {"email", "email", &User::email, true},
            {"name", "name", &User::name, true},
            {"orgId", "org_id", &User::orgId},
            {"roles", "roles", &User::roles},
            {"avatarUrl", "avatar_url", &User::avatarUrl},
            {"version", "version", &User::version},
            {"updatedAt", "updated_at", &User::updatedAt},
        };
        return list;
    }
};

template <>
struct RecordInfo<Organization> {
    static constexpr std::string_view name = "organisation";
    static constexpr bool omitNulls = false;
    static const std::vector<FieldSpec<Organization>>& fields()
    {
        static const std::vector<FieldSpec<Organization>> list {
            {"id", "id", &Organization::id, true},
            {"name", "name", &Organization::name, true},
            {"slug", "slug", &Organization::slug},
            {"abn", "abn", &Organization::abn},
            {"plan", "plan", &Organization::plan},
            {"version", "version", &Organization::version},
            {"updatedAt", "updated_at", &Organization::updatedAt},
        };
        return list;
    }
};

template <>
struct RecordInfo<AuditEvent> {
    static constexpr std::string_view name = "audit event";
    static constexpr bool omitNulls = false;
    static const std::vector<FieldSpec<AuditEvent>>& fields()
    {
        static const std::vector<FieldSpec<AuditEvent>> list {
            {"id", "id", &AuditEvent::id, true},
            {"actor", "actor", &AuditEvent::actor},
            {"action", "action", &AuditEvent::action, true},
            {"entityType", "entity_type", &AuditEvent::entityType},
            {"entityId", "entity_id", &AuditEvent::entityId},
            {"metadata", "metadata", &AuditEvent::metadata},
            {"createdAt", "created_at", &AuditEvent::createdAt},
        };
        return list;
    }
};

template <>
struct RecordInfo<ClassificationEntry> {
    static constexpr std::string_view name = "classification entry";
    static constexpr bool omitNulls = false;
    static const std::vector<FieldSpec<ClassificationEntry>>& fields()
    {
        static const std::vector<FieldSpec<ClassificationEntry>> list {
            {"id", "id", &ClassificationEntry::id, true},
            {"entityType", "entity_type", &ClassificationEntry::entityType, true},
            {"entityId", "entity_id", &ClassificationEntry::entityId, true},
            {"classification", "classification", &ClassificationEntry::classification},
            {"setBy", "set_by", &ClassificationEntry::setBy},
            {"setAt", "set_at", &ClassificationEntry::setAt},
            {"updatedAt", "updated_at", &ClassificationEntry::updatedAt},
        };
        return list;
    }
};

template <>
struct RecordInfo<ModuleEntity> {
    static constexpr std::string_view name = "module entity";
    static constexpr bool omitNulls = false;
    static const std::vector<FieldSpec<ModuleEntity>>& fields()
    {
        // data is a JSON member. fromJson accepts only an object for it, and it is stored as its
        // dumped text, with a null value stored as {}.
        static const std::vector<FieldSpec<ModuleEntity>> list {
            {"id", "id", &ModuleEntity::id, true},
            {"entityType", "entity_type", &ModuleEntity::entityType, true},
            {"entityId", "entity_id", &ModuleEntity::entityId, true},
            {"organizationId", "organization_id", &ModuleEntity::organizationId, true},
            {"projectId", "project_id", &ModuleEntity::projectId},
            {"parentId", "parent_id", &ModuleEntity::parentId},
            {"name", "name", &ModuleEntity::name, true},
            {"classification", "classification", &ModuleEntity::classification},
            {"syncVersion", "sync_version", &ModuleEntity::syncVersion},
            {"data", "data", &ModuleEntity::data},
            {"createdAt", "created_at", &ModuleEntity::createdAt},
            {"updatedAt", "updated_at", &ModuleEntity::updatedAt},
            {"createdBy", "created_by", &ModuleEntity::createdBy},
            {"updatedBy", "updated_by", &ModuleEntity::updatedBy},
            {"archived", "archived", &ModuleEntity::archived},
            {"deleted", "deleted", &ModuleEntity::deleted},
        };
        return list;
    }
};

template <>
struct RecordInfo<Asset> {
    static constexpr std::string_view name = "asset";
    static constexpr bool omitNulls = false;
    static const std::vector<FieldSpec<Asset>>& fields()
    {
        static const std::vector<FieldSpec<Asset>> list {
            {"id", "id", &Asset::id, true},
            {"assetId", "asset_id", &Asset::assetId, true},
            {"organizationId", "organization_id", &Asset::organizationId, true},
            {"projectId", "project_id", &Asset::projectId},
            {"entityType", "entity_type", &Asset::entityType},
            {"entityId", "entity_id", &Asset::entityId},
            {"filename", "filename", &Asset::filename, true},
            {"originalFilename", "original_filename", &Asset::originalFilename, true},
            {"extension", "extension", &Asset::extension},
            {"mimeType", "mime_type", &Asset::mimeType},
            {"sizeBytes", "size_bytes", &Asset::sizeBytes},
            {"checksum", "checksum", &Asset::checksum},
            {"classification", "classification", &Asset::classification},
            {"storageProvider", "storage_provider", &Asset::storageProvider},
            {"storageLocation", "storage_location", &Asset::storageLocation},
            {"thumbnailLocation", "thumbnail_location", &Asset::thumbnailLocation},
            {"uploadedBy", "uploaded_by", &Asset::uploadedBy},
            {"version", "version", &Asset::version},
            {"status", "status", &Asset::status},
            {"deletedAt", "deleted_at", &Asset::deletedAt},
            {"createdAt", "created_at", &Asset::createdAt},
            {"updatedAt", "updated_at", &Asset::updatedAt},
            {"storageMode", "storage_mode", &Asset::storageMode},
        };
        return list;
    }
};

template <>
struct RecordInfo<AssetTransfer> {
    static constexpr std::string_view name = "asset transfer";
    static constexpr bool omitNulls = false;
    static const std::vector<FieldSpec<AssetTransfer>>& fields()
    {
        static const std::vector<FieldSpec<AssetTransfer>> list {
            {"id", "id", &AssetTransfer::id, true},
            {"assetId", "asset_id", &AssetTransfer::assetId, true},
            {"direction", "direction", &AssetTransfer::direction, true},
            {"status", "status", &AssetTransfer::status},
            {"priority", "priority", &AssetTransfer::priority},
            {"totalBytes", "total_bytes", &AssetTransfer::totalBytes},
            {"transferredBytes", "transferred_bytes", &AssetTransfer::transferredBytes},
            {"remoteUploadId", "remote_upload_id", &AssetTransfer::remoteUploadId},
            {"localPath", "local_path", &AssetTransfer::localPath},
            {"error", "error", &AssetTransfer::error},
            {"attempts", "attempts", &AssetTransfer::attempts},
            {"createdAt", "created_at", &AssetTransfer::createdAt},
            {"updatedAt", "updated_at", &AssetTransfer::updatedAt},
        };
        return list;
    }
};

// Compile-time type equality, used to pick if constexpr branches by member type.
template <typename V, typename T>
inline constexpr bool isA = std::is_same_v<V, T>;

// Builds the invalid-argument error for a JSON value of the wrong type, e.g. "sync event: `status`
// must be text".
Error fieldTypeError(std::string_view record, std::string_view key, std::string_view expected)
{
    return Error::invalidArgument(fmt::format("{}: `{}` must be {}", record, key, expected));
}

// JSON numbers arrive from the page as doubles; 5.0 is the integer 5.
std::optional<std::int64_t> recordIntegerOf(const Json& value)
{
    // Unsigned first: is_number_integer() holds for unsigned numbers too, and
    // reading one above the signed range as signed would wrap it negative.
    if (value.is_number_unsigned()) {
        auto unsignedValue = value.get<std::uint64_t>();
        // For example 18446744073709551615 gives none, while any unsigned value up to the int64
        // maximum converts exactly.
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    // Signed integers, negatives included, pass through unchanged.
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        double number = value.get<double>();
        // A float counts only when it is finite, whole, and no larger in magnitude than this
        // bound. 5.0 gives 5, while 5.5, infinity, NaN and 1e16 give none.
        if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.007199254740992e15)
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    // Strings, booleans, arrays and objects are not integers, so "5" or true gives none.
    return std::nullopt;
}

// Assigns a non-null JSON value to one field, checking its type.
template <typename V>
Result<void> assignField(V& out, const Json& value, std::string_view record, std::string_view key)
{
    // The plain and optional forms accept the same JSON. Null never reaches here, because both
    // callers handle it before calling.
    if constexpr (isA<V, std::string> || isA<V, std::optional<std::string>>) {
        if (!value.is_string())
            return fieldTypeError(record, key, "text");
        out = value.get<std::string>();
    } else if constexpr (isA<V, std::int64_t> || isA<V, std::optional<std::int64_t>>) {
        // Goes through recordIntegerOf, so 3.0 is accepted as 3 and 3.5 is refused as "an
        // integer".
        auto number = recordIntegerOf(value);
        if (!number)
            return fieldTypeError(record, key, "an integer");
        out = *number;
    } else if constexpr (isA<V, bool>) {
        // Rows written by older clients and pulled from the platform carry
        // flags as 0/1; non-zero is true as it is in the database.
        if (value.is_boolean())
            out = value.get<bool>();
        else if (value.is_number())
            out = value.get<double>() != 0;
        else
            return fieldTypeError(record, key, "a boolean");
    } else if constexpr (isA<V, std::optional<double>>) {
        // Integers are accepted too, so 12 becomes 12.0. Text such as "12.5" is refused.
        if (!value.is_number())
            return fieldTypeError(record, key, "a number");
        out = value.get<double>();
    } else if constexpr (isA<V, std::vector<std::string>>) {
        if (!value.is_array())
            return fieldTypeError(record, key, "a list of text");
        // Builds into a local list, so a bad item returns the error with out still unchanged,
        // because the move happens only after every item passed.
        std::vector<std::string> items;
        items.reserve(value.size());
        for (const auto& item : value) {
            if (!item.is_string())
                return fieldTypeError(record, key, "a list of text");
            items.push_back(item.get<std::string>());
        }
        out = std::move(items);
    } else if constexpr (isA<V, Json>) {
        // Only a JSON object is accepted. An array or a scalar is refused, even though it is valid
        // JSON.
        if (!value.is_object())
            return fieldTypeError(record, key, "an object");
        out = value;
    } else {
        // sizeof(V) == 0 is never true but depends on V, so the assertion fires only when this
        // branch is instantiated for a type no branch handles.
        static_assert(sizeof(V) == 0, "unhandled field type");
    }
    return {};
}

template <typename V>
constexpr bool isNullable()
{
    // Only the optional members can hold NULL. Flags, lists and JSON fields always have a value,
    // which is why patches refuse null for them and recordToJson never omits them.
    return isA<V, std::optional<std::string>> || isA<V, std::optional<std::int64_t>> || isA<V, std::optional<double>>;
}

// The value a field is stored with: JSON columns as their text, flags as 0/1.
template <typename V>
Json storedValue(const V& value)
{
    // Text and integers are stored as themselves. An empty optional becomes JSON null. A list
    // becomes its dumped text, such as ["a","b"]. A null JSON member is stored as the text of an
    // empty object, so the column always holds an object.
    if constexpr (isA<V, std::string> || isA<V, std::int64_t>)
        return value;
    else if constexpr (isA<V, bool>)
        return value ? 1 : 0;
    else if constexpr (isNullable<V>())
        return value ? Json(*value) : Json(nullptr);
    else if constexpr (isA<V, std::vector<std::string>>)
        return dumpJson(Json(value));
    else if constexpr (isA<V, Json>)
        return dumpJson(value.is_null() ? Json::object() : value);
    else
        static_assert(sizeof(V) == 0, "unhandled field type");
}

// The reverse of storedValue: reads column `column` of the current row into one member. A NULL in
// an optional column resets the optional rather than leaving an old value.
template <typename V>
Result<void> readColumn(const Statement& statement, int column, V& out, std::string_view record, std::string_view key)
{
    if constexpr (isA<V, std::string>) {
        out = std::string(statement.columnText(column));
    } else if constexpr (isA<V, std::optional<std::string>>) {
        if (statement.isNull(column))
            out.reset();
        else
            out = std::string(statement.columnText(column));
    } else if constexpr (isA<V, std::int64_t>) {
        out = statement.columnInt(column);
    } else if constexpr (isA<V, std::optional<std::int64_t>>) {
        if (statement.isNull(column))
            out.reset();
        else
            out = statement.columnInt(column);
    } else if constexpr (isA<V, bool>) {
        // Any non-zero integer reads as true, matching how assignField reads numeric flags.
        out = statement.columnInt(column) != 0;
    } else if constexpr (isA<V, std::optional<double>>) {
        if (statement.isNull(column))
            out.reset();
        else
            out = statement.columnDouble(column);
    } else if constexpr (isA<V, std::vector<std::string>> || isA<V, Json>) {
        // List and JSON columns hold dumped JSON text and are parsed back here.
        auto text = statement.columnText(column);
        if (text.empty()) {
            // An empty list or record column reads as an empty value.
            if constexpr (isA<V, Json>)
                out = Json::object();
            else
                out.clear();
            return {};
        }
        Json parsed;
        try {
            parsed = Json::parse(text.begin(), text.end());
        } catch (const Json::exception& error) {
            // Text that does not parse is reported as a failure naming the record and key, not as
            // an invalid argument, because it came from the stored row rather than from the
            // caller.
            return Error::failed(fmt::format("{} `{}` is not valid JSON: {}", record, key, error.what()));
        }
        if constexpr (isA<V, Json>) {
            // A parsed value of the wrong kind is refused too: "[]" in a JSON column or "{}" in a
            // list column is an error, and a single non-text item fails the whole list.
            if (!parsed.is_object())
                return Error::failed(fmt::format("{} `{}` is not a JSON object", record, key));
            out = std::move(parsed);
        } else {
            if (!parsed.is_array())
                return Error::failed(fmt::format("{} `{}` is not a JSON list", record, key));
            out.clear();
            for (const auto& item : parsed) {
                if (!item.is_string())
                    return Error::failed(fmt::format("{} `{}` is not a list of text", record, key));
                out.push_back(item.get<std::string>());
            }
        }
    } else {
        static_assert(sizeof(V) == 0, "unhandled field type");
    }
    return {};
}

// Writes each field under its JSON key, in field order. Flags come out as true/false, and lists
// and data come out as JSON values, not as their stored text. Empty nullable fields become null,
// or are left out when omitNulls is set, which among these records is only the project.
template <typename R>
Json recordToJson(const R& record)
{
    Json json = Json::object();
    for (const auto& field : RecordInfo<R>::fields()) {
        std::visit(
            [&](auto member) {
                const auto& value = record.*member;
                using V = std::remove_cvref_t<decltype(value)>;
                if constexpr (isNullable<V>()) {
                    if (value)
                        json[std::string(field.key)] = *value;
                    else if (!RecordInfo<R>::omitNulls)
                        json[std::string(field.key)] = nullptr;
                } else {
                    json[std::string(field.key)] = value;
                }
            },
            field.member);
    }
    return json;
}

// Reads each listed field from the object and ignores keys that are not listed. A missing key and
// an explicit null are treated alike: the field keeps its default, unless it is required, which is
// an error. The first bad field stops the parse. For example, {"id":"a","email":"e"} as a user
// fails with "user: `name` is required".
template <typename R>
Result<R> recordFromJson(const Json& json)
{
    constexpr auto recordName = RecordInfo<R>::name;
    if (!json.is_object())
        return Error::invalidArgument(fmt::format("{} must be an object", recordName));
    // Value-initialized, so a field left out is empty text, 0, false, an empty optional, an empty
    // list, or a default-constructed Json.
    R record {};
    for (const auto& field : RecordInfo<R>::fields()) {
        auto found = json.find(std::string(field.key));
        bool present = found != json.end() && !found->is_null();
        if (!present) {
            if (field.required)
                return Error::invalidArgument(fmt::format("{}: `{}` is required", recordName, field.key));
            continue; // the field keeps its default: NULL for nullable columns
        }
        HALVERN_TRY(std::visit(
            [&](auto member) { return assignField(record.*member, *found, recordName, field.key); }, field.member));
    }
    return record;
}

} // namespace records_detail

using records_detail::RecordInfo;

// The SQL column names in field order, computed once per record type and kept for the life of the
// process.
template <typename R>
const std::vector<std::string>& recordColumns()
{
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> list;
        for (const auto& field : RecordInfo<R>::fields())
            list.emplace_back(field.column);
        return list;
    }();
    return columns;
}

// The same columns joined with ", " for SELECT and INSERT text. For a user this is "id, email,
// name, org_id, roles, avatar_url, version, updated_at".
template <typename R>
const std::string& recordColumnList()
{
    static const std::string list = [] {
        std::string text;
        for (const auto& column : recordColumns<R>()) {
            if (!text.empty())
                text += ", ";
            text += column;
        }
        return text;
    }();
    return list;
}

// Reads one row whose columns from firstColumn onward are this record's fields in recordColumnList
// order. firstColumn lets a query put other columns before them. The first column that fails to
// read ends the read with that error.
template <typename R>
Result<R> readRecord(const Statement& statement, int firstColumn)
{
    R record {};
    int column = firstColumn;
    for (const auto& field : RecordInfo<R>::fields()) {
        HALVERN_TRY(std::visit(
            [&](auto member) {
                return records_detail::readColumn(statement, column, record.*member, RecordInfo<R>::name, field.key);
            },
            field.member));
        ++column;
    }
    return record;
}

// Binds the fields to consecutive parameters starting at firstIndex, in field order, so the
// statement needs one placeholder per column, in recordColumnList order.
template <typename R>
Result<void> bindRecord(Statement& statement, const R& record, int firstIndex)
{
    int index = firstIndex;
    for (const auto& field : RecordInfo<R>::fields()) {
        HALVERN_TRY(std::visit(
            [&](auto member) -> Result<void> {
                const auto& value = record.*member;
                using V = std::remove_cvref_t<decltype(value)>;
                // Text, integers, flags and the optional text and integer fields are bound
                // directly, with an empty optional bound as NULL.
                if constexpr (records_detail::isA<V, std::string>) {
                    statement.bindText(index, value);
                } else if constexpr (records_detail::isA<V, std::int64_t>) {
                    statement.bindInt(index, value);
                } else if constexpr (records_detail::isA<V, bool>) {
                    statement.bindInt(index, value ? 1 : 0);
                } else if constexpr (records_detail::isA<V, std::optional<std::string>>) {
                    if (value)
                        statement.bindText(index, *value);
                    else
                        statement.bindNull(index);
                } else if constexpr (records_detail::isA<V, std::optional<std::int64_t>>) {
                    if (value)
                        statement.bindInt(index, *value);
                    else
                        statement.bindNull(index);
                } else {
                    // Optional doubles, lists and JSON go through storedValue, so they are bound
                    // as a number or NULL, as list text, or as object text. Only this branch can
                    // return an error.
                    return statement.bind(index, records_detail::storedValue(value));
                }
                return {};
            },
            field.member));
        ++index;
    }
    return {};
}

// Turns a partial JSON update into (column, stored value) pairs, checking each key and value
// against its field's type without touching any stored record. An unknown key fails the whole
// patch. required is not enforced here, so a patch may name any subset of fields. For example,
// {"archived":1} for a project gives ("archived", 1).
template <typename R>
Result<std::vector<std::pair<std::string, Json>>> patchColumns(const Json& patch, std::string_view recordName)
{
    if (!patch.is_object())
        return Error::invalidArgument(fmt::format("{} patch must be an object", recordName));
    const auto& fields = RecordInfo<R>::fields();
    std::vector<std::pair<std::string, Json>> columns;
    for (const auto& [key, value] : patch.items()) {
        auto field = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.key == key; });
        if (field == fields.end())
            return Error::invalidArgument(fmt::format("{}: unknown field `{}`", recordName, key));
        // A fresh default record serves only as a typed slot, so the value is checked by the same
        // assignField rules as fromJson and then converted by storedValue, exactly as a full write
        // would store it.
        R scratch {};
        Json stored = HALVERN_TRY(std::visit(
            [&](auto member) -> Result<Json> {
                auto& slot = scratch.*member;
                using V = std::remove_cvref_t<decltype(slot)>;
                // Null clears an optional column to NULL. For a flag, list, JSON or plain text or
                // integer field, it is refused.
                if (value.is_null()) {
                    if constexpr (records_detail::isNullable<V>())
                        return Json(nullptr);
                    else
                        return Error::invalidArgument(fmt::format("{}: `{}` cannot be null", recordName, key));
                }
                HALVERN_TRY(records_detail::assignField(slot, value, recordName, key));
                return records_detail::storedValue(slot);
            },
            field->member));
        columns.emplace_back(std::string(field->column), std::move(stored));
    }
    return columns;
}

// Defines the record's toJson and fromJson and explicitly instantiates the templates for it, so
// they can be defined here and still be linked from other files.
#define HALVERN_RECORD(R)                                                                                          \
    Json R::toJson() const { return records_detail::recordToJson(*this); }                                       \
    Result<R> R::fromJson(const Json& json) { return records_detail::recordFromJson<R>(json); }                  \
    template const std::vector<std::string>& recordColumns<R>();                                                 \
    template const std::string& recordColumnList<R>();                                                           \
    template Result<R> readRecord<R>(const Statement&, int);                                                     \
    template Result<void> bindRecord<R>(Statement&, const R&, int);                                              \
    template Result<std::vector<std::pair<std::string, Json>>> patchColumns<R>(const Json&, std::string_view);

// Each record type needs both a RecordInfo specialization and a line here. A type missing its line
// has no toJson, fromJson or instantiated helpers, and fails at link time.
HALVERN_RECORD(Project)
HALVERN_RECORD(SyncQueueItem)
HALVERN_RECORD(SyncEvent)
HALVERN_RECORD(DeviceRegistration)
HALVERN_RECORD(User)
HALVERN_RECORD(Organization)
HALVERN_RECORD(AuditEvent)
HALVERN_RECORD(ClassificationEntry)
HALVERN_RECORD(ModuleEntity)
HALVERN_RECORD(Asset)
HALVERN_RECORD(AssetTransfer)

#undef HALVERN_RECORD

} // namespace halvern::database
