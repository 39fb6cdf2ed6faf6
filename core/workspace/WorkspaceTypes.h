/*
 * Builds the WorkspaceSession the writer sees from the signed-in state, and declares the contract
 * types the workspace's commands share. WorkspaceTypes holds each type as a member built by its
 * own initializer, and later members are made from earlier ones: entity uses entityType, text and
 * classification, entityPage wraps entity, and assessment wraps typeCount. Because members are
 * initialised in declaration order, a member may only use members declared above it.
 * workspaceTypes() hands out the one set, so each named type enters the contract once.
 */
#pragma once

// What the areas that write workspace records share with the workspace's own
// commands: the session the writer sees, and the declared types of the
// page's contract (records, projects, pages), declared once.

#include "commands/Schema.h"
#include "identity/AuthState.h"
#include "policy/PolicyModule.h"
#include "workspace/RecordWriter.h"

namespace halvern::workspace {

inline WorkspaceSession sessionOf(const identity::AuthStateValue& auth)
{
    // Without a session the user id, user name and tenant keep their default values, while
    // permissions, device trust and the demo flag are taken from auth in every case.
    WorkspaceSession session;
    if (auth.session) {
        session.userId = auth.session->user.id;
        session.userName = auth.session->user.name;
        session.tenantId = auth.session->tenantId;
    }
    session.permissions = auth.permissions;
    session.deviceTrust = auth.deviceTrust;
    session.demo = auth.isDemo;
    return session;
}

struct WorkspaceTypes {
    using Type = commands::Type;
    // The literal's values come from entityTypeKeys(), so the contract lists exactly the keys the
    // model knows.
    Type entityType = Type::literal(entityTypeKeys()).named("EntityType", "Every kind of workspace record.");
    Type classification = policy::classificationType();
    Type text = Type::text();
    // Text or null; used for fields that are always present but may hold no value.
    Type nullableText = Type::text().orNull();
    // Every field is required: the nullable ones must still be sent, as null. Module fields stay
    // untyped inside data as a record of any values.
    Type entity = Type::object({commands::required("id", text, "This device's row id."), commands::required("entityType", entityType),
                                   commands::required("entityId", text, "The business id, unique per type; the sync record id."),
                                   commands::required("organizationId", text), commands::required("projectId", nullableText),
                                   commands::required("parentId", nullableText), commands::required("name", text),
                                   commands::required("classification", classification), commands::required("syncVersion", Type::integer()),
                                   commands::required("data", Type::record(Type::any())), commands::required("createdAt", text),
                                   commands::required("updatedAt", text), commands::required("createdBy", nullableText),
                                   commands::required("updatedBy", nullableText), commands::required("archived", Type::boolean()),
                                   commands::required("deleted", Type::boolean())})
                      .named("ModuleEntity", "One workspace record; module fields live in `data`.");
    // Budget is whole cents as an integer or null, and the coordinates are numbers or null; every
    // field must be present.
    Type project = Type::object({commands::required("id", text), commands::required("orgId", text), commands::required("name", text),
                                    commands::required("code", nullableText), commands::required("clientName", nullableText),
                                    commands::required("address", nullableText), commands::required("status", text),
                                    commands::required("startDate", nullableText), commands::required("endDate", nullableText),
                                    commands::required("budgetCents", Type::integer().orNull()), commands::required("version", Type::integer()),
                                    commands::required("updatedAt", text), commands::required("deletedAt", nullableText),
                                    commands::required("classification", classification), commands::required("projectType", nullableText),
                                    commands::required("tags", Type::array(text)), commands::required("description", nullableText),
                                    commands::required("targetEndDate", nullableText), commands::required("archived", Type::boolean()),
                                    commands::required("clientContactId", nullableText), commands::required("tenderSubmittedDate", nullableText),
                                    commands::required("awardDate", nullableText), commands::required("lotNumber", nullableText),
                                    commands::required("clientId", nullableText), commands::required("state", nullableText),
                                    commands::required("latitude", Type::number().orNull()), commands::required("longitude", Type::number().orNull()),
                                    commands::required("numberProvisional", Type::boolean())})
                       .named("Project");
    // Both fields may be left out, and the cursor may also be null.
    Type pageRequest = Type::object({commands::optional("limit", Type::integer(), "1 to 1000; 200 when left out."),
                                        commands::optional("cursor", nullableText, "The nextCursor of the previous page.")})
                           .named("PageRequest");
    // partial is the one optional field, set only when a search stopped early.
    Type entityPage = Type::object({commands::required("items", Type::array(entity)), commands::required("nextCursor", nullableText),
                                       commands::optional("partial", Type::boolean(),
                                           "Set when a search stopped after the most rows it reads at once: older matches may exist.")})
                          .named("ModuleEntityPage");
    Type projectPage = Type::object({commands::required("items", Type::array(project)), commands::required("nextCursor", nullableText)})
                           .named("ProjectPage");
    // The contract carries one entity type and one classification; a null projectId asks for
    // records with no project, which differs from leaving projectId out.
    Type entityFilter = Type::object({commands::optional("entityType", entityType),
                                         commands::optional("projectId", nullableText, "Null: records without a project."),
                                         commands::optional("parentId", nullableText), commands::optional("classification", classification),
                                         commands::optional("includeArchived", Type::boolean()),
                                         commands::optional("includeDeleted", Type::boolean()),
                                         commands::optional("search", text, "Part of the name or of a text value in data."),
                                         commands::optional("tag", text)})
                            .named("EntityFilter");
    // Leaving entityId out creates a record; data, when sent, replaces the stored data whole.
    Type saveInput = Type::object({commands::required("entityType", entityType),
                                      commands::optional("entityId", text, "The record to change; a new record when left out."),
                                      commands::optional("projectId", nullableText), commands::optional("parentId", nullableText),
                                      commands::required("name", text), commands::optional("classification", classification),
                                      commands::optional("data", Type::record(Type::any()), "Replaces the stored data whole.")})
                         .named("SaveEntityInput");
    // Carries no name, so it does not become a named type of its own.
    Type recordRef = Type::object({commands::required("entityType", entityType), commands::required("entityId", text)});
    // The four lifecycle moves a record may take.
    Type lifecycle = Type::literal({"archive", "restore", "delete", "restore_deleted"}).named("LifecycleAction");
    // kind uses the entity type literal, which also holds the project key, and classification is
    // plain text here, unlike in entity.
    Type searchHit = Type::object({commands::required("kind", entityType), commands::required("id", text), commands::required("title", text),
                                      commands::required("subtitle", nullableText), commands::required("projectId", nullableText),
                                      commands::required("classification", text), commands::required("updatedAt", text),
                                      commands::required("entityId", text, "The record's id, which its screen opens it by.")})
                         .named("SearchHit");
    Type typeCount = Type::object({commands::required("type", entityType), commands::required("count", Type::integer())}).named("TypeCount");
    // canDelete comes with what blocks the deletion and what depends on the record, both counted
    // per type, plus other refusals in words.
    Type assessment = Type::object({commands::required("canDelete", Type::boolean()), commands::required("blockers", Type::array(typeCount)),
                                       commands::required("dependents", Type::array(typeCount)),
                                       commands::required("refusals", Type::array(text), "What else refuses the deletion, in words.")})
                          .named("DeletionAssessment");
    // metadata is JSON kept as text, not a parsed object.
    Type auditEvent = Type::object({commands::required("id", text), commands::required("actor", nullableText), commands::required("action", text),
                                       commands::required("entityType", nullableText), commands::required("entityId", nullableText),
                                       commands::required("metadata", nullableText, "JSON text."), commands::required("createdAt", text)})
                          .named("AuditEvent");
};

// The one set of the types above (the contract names each once).
const WorkspaceTypes& workspaceTypes();

} // namespace halvern::workspace
