#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "database/Database.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvern::database {

// The typed rows of halvern.db. Fields follow the columns of their table in
// order, camel-cased. Integer flags are booleans, JSON columns are parsed
// values, and nullable columns are optionals.
//
// The JSON form (toJson / fromJson) is the shape the page and the services
// exchange. Project leaves a NULL column out of its JSON and writes a missing
// field as NULL; every other record shows NULL as null.

struct Project {
    std::string id;
    std::string orgId;
    std::string name;
    std::optional<std::string> code;
    std::optional<std::string> clientName;
    std::optional<std::string> address;
    std::string status = "preconstruction";
    std::optional<std::string> startDate;
    std::optional<std::string> endDate;
    std::optional<std::int64_t> budgetCents;
    std::int64_t version = 1;
    std::string updatedAt;
    std::optional<std::string> deletedAt;
    std::string classification = "STANDARD";
    std::optional<std::string> projectType;
    std::vector<std::string> tags;
    std::optional<std::string> description;
    std::optional<std::string> targetEndDate;
    bool archived = false;
    std::optional<std::string> clientContactId;
    std::optional<std::string> tenderSubmittedDate;
    std::optional<std::string> awardDate;
    std::optional<std::string> lotNumber;
    std::optional<std::string> clientId;
    std::optional<std::string> state;
    std::optional<double> latitude;
    std::optional<double> longitude;
    bool numberProvisional = false;

    Json toJson() const;
    static Result<Project> fromJson(const Json& json);
    bool operator==(const Project&) const = default;
};

struct SyncQueueItem {
    std::string id;
    std::string recordType;
    std::string recordId;
    std::string operation;
    std::string status = "PENDING";
    std::int64_t version = 1;
    std::optional<std::string> userId;
    std::optional<std::string> payload; // JSON text of the change
    std::optional<std::string> error;
    std::int64_t attempts = 0;
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> syncedAt;
    std::optional<std::string> conflictId;
    std::optional<std::string> conflictLevel;
    std::optional<std::int64_t> remoteVersion;
    std::optional<std::string> remotePayload; // JSON text

    Json toJson() const;
    static Result<SyncQueueItem> fromJson(const Json& json);
    bool operator==(const SyncQueueItem&) const = default;
};

struct SyncEvent {
    std::string id;
    std::optional<std::string> queueId;
    std::string direction;
    std::string status;
    std::optional<std::string> message;
    std::optional<std::string> recordType;
    std::optional<std::string> recordId;
    std::string createdAt;

    Json toJson() const;
    static Result<SyncEvent> fromJson(const Json& json);
    bool operator==(const SyncEvent&) const = default;
};

struct DeviceRegistration {
    std::string id;
    std::string name;
    std::string platform;
    std::optional<std::string> osVersion;
    std::optional<std::string> appVersion;
    std::string trustStatus = "restricted";
    std::optional<std::string> lastSyncAt;
    std::string registeredAt;
    bool isCurrent = false;

    Json toJson() const;
    static Result<DeviceRegistration> fromJson(const Json& json);
    bool operator==(const DeviceRegistration&) const = default;
};

struct User {
    std::string id;
    std::string email;
    std::string name;
    std::optional<std::string> orgId;
    std::vector<std::string> roles;
    std::optional<std::string> avatarUrl;
    std::int64_t version = 1;
    std::string updatedAt;

    Json toJson() const;
    static Result<User> fromJson(const Json& json);
    bool operator==(const User&) const = default;
};

struct Organization {
    std::string id;
    std::string name;
    std::optional<std::string> slug;
    std::optional<std::string> abn;
    std::string plan = "free";
    std::int64_t version = 1;
    std::string updatedAt;

    Json toJson() const;
    static Result<Organization> fromJson(const Json& json);
    bool operator==(const Organization&) const = default;
};

struct AuditEvent {
    std::string id;
    std::optional<std::string> actor;
    std::string action;
    std::optional<std::string> entityType;
    std::optional<std::string> entityId;
    std::optional<std::string> metadata; // JSON text
    std::string createdAt;

    Json toJson() const;
    static Result<AuditEvent> fromJson(const Json& json);
    bool operator==(const AuditEvent&) const = default;
};

struct ClassificationEntry {
    std::string id;
    std::string entityType;
    std::string entityId;
    std::string classification = "STANDARD";
    std::optional<std::string> setBy;
    std::string setAt;
    std::string updatedAt;

    Json toJson() const;
    static Result<ClassificationEntry> fromJson(const Json& json);
    bool operator==(const ClassificationEntry&) const = default;
};

struct ModuleEntity {
    std::string id;
    std::string entityType;
    std::string entityId;
    std::string organizationId;
    std::optional<std::string> projectId;
    std::optional<std::string> parentId;
    std::string name;
    std::string classification = "STANDARD";
    std::int64_t syncVersion = 1;
    Json data = Json::object();
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> createdBy;
    std::optional<std::string> updatedBy;
    bool archived = false;
    bool deleted = false;

    Json toJson() const;
    static Result<ModuleEntity> fromJson(const Json& json);
    bool operator==(const ModuleEntity&) const = default;
};

struct Asset {
    std::string id;
    std::string assetId;
    std::string organizationId;
    std::optional<std::string> projectId;
    std::optional<std::string> entityType;
    std::optional<std::string> entityId;
    std::string filename;
    std::string originalFilename;
    std::string extension;
    std::string mimeType = "application/octet-stream";
    std::int64_t sizeBytes = 0;
    std::string checksum;
    std::string classification = "STANDARD";
    std::string storageProvider = "local";
    std::string storageLocation;
    std::optional<std::string> thumbnailLocation;
    std::optional<std::string> uploadedBy;
    std::int64_t version = 1;
    std::string status = "pending";
    std::optional<std::string> deletedAt;
    std::string createdAt;
    std::string updatedAt;
    std::string storageMode = "cloud";

    Json toJson() const;
    static Result<Asset> fromJson(const Json& json);
    bool operator==(const Asset&) const = default;
};

struct AssetTransfer {
    std::string id;
    std::string assetId;
    std::string direction;
    std::string status = "queued";
    std::int64_t priority = 5;
    std::int64_t totalBytes = 0;
    std::int64_t transferredBytes = 0;
    std::optional<std::string> remoteUploadId;
    std::optional<std::string> localPath;
    std::optional<std::string> error;
    std::int64_t attempts = 0;
    std::string createdAt;
    std::string updatedAt;

    Json toJson() const;
    static Result<AssetTransfer> fromJson(const Json& json);
    bool operator==(const AssetTransfer&) const = default;
};

// Row mapping used by the repositories. A record's columns are its table's
// columns in table order; statements select them in that order and bind
// them as consecutive parameters, so a row is read by position.
template <typename R>
const std::vector<std::string>& recordColumns();
// "id, org_id, name, ...": the select list of every column.
template <typename R>
const std::string& recordColumnList();
// Reads the record from the current row, starting at column firstColumn.
// A JSON column that does not parse fails the read with the parse error.
template <typename R>
Result<R> readRecord(const Statement& statement, int firstColumn = 0);
// Binds every column of the record to parameters firstIndex, firstIndex + 1, ...
template <typename R>
Result<void> bindRecord(Statement& statement, const R& record, int firstIndex = 1);
// Checks a partial update ({field: value}, camel-cased) against the record's
// fields and returns the columns to set with their bound values, in the
// patch's order. Unknown fields and values of the wrong type are refused.
template <typename R>
Result<std::vector<std::pair<std::string, Json>>> patchColumns(const Json& patch, std::string_view recordName);

} // namespace halvern::database
