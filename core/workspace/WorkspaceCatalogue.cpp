// The catalogue's rules in the workspace: workflow actions, signing, new
// revisions, and the rules applied to an edit (immutability when signed,
// defaults on create, derived names).
#include "workspace/WorkspaceService.h"

#include "base/Uuid.h"
#include "catalogue/Catalogue.h"
#include "devices/DeviceService.h"
#include "logging/Logger.h"
#include "workspace/WorkspaceSupport.h"

#include <fmt/format.h>

#include <algorithm>

namespace halvern::workspace {

using database::ModuleEntity;
using detail::auditIn;
using detail::signaturesOf;
using detail::statusOf;
using detail::textOrNull;

namespace {

const logging::Logger& rulesLogger()
{
    static const logging::Logger logger = logging::createLogger("workspace.rules");
    return logger;
}




// A refusal unless the user holds the permission key (none: no refusal).
Result<void> requireKey(const permissions::PermissionSet& granted, const std::optional<std::string>& key,
    std::string_view what, std::string_view reason)
{
    // An action or role with no permission key needs no permission, so it is never refused here.
    if (!key)
        return {};
    auto permission = permissions::parsePermission(*key);
    // A key that does not parse counts as not held, so the refusal names the raw key.
    if (permission && permissions::can(granted, *permission))
        return {};
    return Error::permission(fmt::format("{} needs the {} permission, which you do not hold.", what, *key))
        .withReason(reason)
        .withDetails(Json {{"permission", *key}});
}

} // namespace

// Checks run in a fixed order: the action exists for the type, the record is not deleted, the
// permission, then the from-status. Only then does the before-step run, followed by the save and
// then the after-step.
Result<ModuleEntity> WorkspaceService::runWorkflowAction(const ModuleEntity& entity, const std::string& actionName)
{
    const auto* config = catalogue::catalogue().find(entity.entityType);
    const auto* action = config ? config->action(actionName) : nullptr;
    if (!action) {
        return Error::invalidArgument(
            fmt::format("A {} record has no workflow action \"{}\".", records::nounOf(entity.entityType), actionName))
            .withReason("workflow.unknown_action");
    }
    if (entity.deleted) {
        return Error::invalidArgument(fmt::format("\"{}\" is deleted; restore it before \"{}\".", entity.name, action->label))
            .withReason("workflow.record_deleted");
    }
    HALVERN_TRY(requireKey(session().permissions, action->perm, fmt::format("\"{}\"", action->label),
        "workflow.missing_permission"));
    // An empty status is reported as "without a status" rather than as an empty quoted word.
    const auto status = statusOf(entity.data);
    if (!action->allowsFrom(status)) {
        return Error::invalidArgument(
            fmt::format("\"{}\" is not available while \"{}\" is {}.", action->label, entity.name,
                status.empty() ? std::string("without a status") : fmt::format("\"{}\"", status)))
            .withReason("workflow.status_not_allowed")
            .withDetails(Json {{"status", status}, {"from", action->from}});
    }
    // Without a before-step, the move applies to the record exactly as passed in.
    ModuleEntity current = entity;
    if (action->hook && action->hookBefore) {
        // A failing before-step returns its error here, before anything is saved.
        HALVERN_TRY(m_hooks.run(*action->hook, *this, entity));
        // The step may have written the record itself: the move applies on
        // top of what it wrote, from the status it left.
        auto reread = HALVERN_TRY(getEntity(entity.entityType, entity.entityId));
        if (!reread)
            return Error::notFound(fmt::format("\"{}\" is no longer on this device.", entity.name));
        current = std::move(*reread);
        // The status is checked again because the step may have moved the record to a status the
        // action does not allow from.
        if (const auto now = statusOf(current.data); !action->allowsFrom(now)) {
            return Error::invalidArgument(fmt::format("\"{}\" is not available while \"{}\" is \"{}\".", action->label,
                                              current.name, now))
                .withReason("workflow.status_not_allowed")
                .withDetails(Json {{"status", now}, {"from", action->from}});
        }
    }
    // Saves the move with the action word, the target status and the action's fixed fields on top
    // of current.
    auto saved = HALVERN_TRY(transitionEntity(current, action->action, action->to, action->set));
    if (action->hook && !action->hookBefore) {
        // The after-step sees the saved record. Its error is only logged, and the saved record is
        // still returned.
        if (auto ran = m_hooks.run(*action->hook, *this, saved); !ran) {
            rulesLogger().warn("automation step failed after the transition was saved",
                Json {{"hook", *action->hook}, {"entityType", saved.entityType}, {"entityId", saved.entityId},
                    {"error", ran.error().message}});
        }
    }
    return saved;
}

// Order of checks: the role exists for the type, the classification parses and is writable, a user
// is signed in, the role's permission is held, and the user has not signed in this role yet.
Result<ModuleEntity> WorkspaceService::signEntity(const ModuleEntity& entity, const std::string& role)
{
    const auto* config = catalogue::catalogue().find(entity.entityType);
    const auto* signing = config ? config->signature(role) : nullptr;
    if (!signing) {
        return Error::invalidArgument(
            fmt::format("A {} record cannot be signed as {}.", records::nounOf(entity.entityType), role))
            .withReason("signature.unknown_role");
    }
    auto level = policy::parseClassification(entity.classification);
    if (!level)
        return Error::invalidArgument(fmt::format("\"{}\" is not a data classification.", entity.classification));
    HALVERN_TRY(assertCanWrite(*level));
    const auto current = session();
    if (!current.userId)
        return Error::permission("Sign-in required to sign records").withReason(reasons::kSignInRequired);
    HALVERN_TRY(requireKey(current.permissions, signing->perm, fmt::format("\"{}\"", signing->label),
        "signature.missing_permission"));
    // Data that is not a JSON object is replaced by an empty object so the signatures field can be
    // set.
    Json data = entity.data.is_object() ? entity.data : Json::object();
    Json signatures = signaturesOf(data);
    // Only a match on both role and user refuses. The same user may sign in another role, and
    // another user may sign in the same role.
    for (const auto& signature : signatures) {
        if (signature.is_object() && signature.value("role", Json()) == Json(role)
            && signature.value("userId", Json()) == Json(*current.userId))
            return Error::conflict(fmt::format("Already signed as {}", role)).withReason("signature.already_signed");
    }

    // The settings read and the audit entry both use this batch's repositories, and nothing is
    // committed until batch.commit below.
    auto batch = HALVERN_TRY(m_writer.begin());
    auto* repositories = &batch.repositories();
    // The device is named by its id, else by its name.
    Json device = nullptr;
    // The id key is tried before the name key, and the first non-empty string wins. When neither
    // is set, deviceId stays null in both the signature and the audit entry.
    for (const char* key : {devices::DeviceService::kIdKey, devices::DeviceService::kNameKey}) {
        auto value = HALVERN_TRY(repositories->settings.get(key));
        if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
            device = value;
            break;
        }
    }
    // The same auditRef goes into the new signature and into the audit entry, which links the two.
    const auto auditRef = uuidV4();
    signatures.push_back(Json {{"role", role}, {"userId", *current.userId},
        {"userName", current.userName.value_or(*current.userId)}, {"at", clock().now().toString()},
        {"deviceId", device}, {"ip", nullptr}, {"auditRef", auditRef}});
    // The new signature is appended, so earlier signatures are kept in their order.
    data["signatures"] = std::move(signatures);

    SaveEntityInput input {entity.entityType, entity.entityId, entity.projectId, entity.parentId, entity.name,
        entity.classification, std::move(data)};
    auto saved = HALVERN_TRY(m_writer.write(input, entity));
    auditIn(*repositories, fmt::format("entity.{}.signed", lowerType(entity.entityType)),
        {current.userId, lowerType(entity.entityType), entity.entityId,
            Json {{"role", role}, {"auditRef", auditRef}, {"deviceId", device},
                {"projectId", textOrNull(entity.projectId)}}});
    HALVERN_TRY(batch.commit());
    return saved;
}

// A new revision is allowed only for entries that are immutable when signed and only on a record
// with at least one signature. It archives the current version, status and signatures into
// revisionHistory and restarts the record as an unsigned draft.
Result<ModuleEntity> WorkspaceService::newRevision(const ModuleEntity& entity)
{
    const auto* config = catalogue::catalogue().find(entity.entityType);
    if (!config || !config->immutableWhenSigned) {
        return Error::invalidArgument(fmt::format("A {} record has no revisions.", records::nounOf(entity.entityType)))
            .withReason("revision.not_revisable");
    }
    if (signaturesOf(entity.data).empty()) {
        return Error::conflict(fmt::format("\"{}\" has no signatures yet; edit it as it is. A new revision starts "
                                           "from a signed record.",
                                   entity.name))
            .withReason("revision.not_signed");
    }
    auto level = policy::parseClassification(entity.classification);
    if (!level)
        return Error::invalidArgument(fmt::format("\"{}\" is not a data classification.", entity.classification));
    HALVERN_TRY(assertCanWrite(*level));

    Json data = entity.data.is_object() ? entity.data : Json::object();
    const auto now = clock().now().toString();
    // Missing or non-numeric version counts as 1. For example, version 2 with status "approved"
    // adds a history entry {version 2, status "approved", its signatures}, then sets version 3,
    // status "draft" and empty signatures.
    std::int64_t version = 1;
    if (data.contains("version") && data["version"].is_number())
        version = static_cast<std::int64_t>(data["version"].get<double>());
    Json history = data.contains("revisionHistory") && data["revisionHistory"].is_array() ? data["revisionHistory"]
                                                                                           : Json::array();
    // A record without a status field stores null as the superseded status.
    history.push_back(Json {{"version", version}, {"status", data.contains("status") ? data["status"] : Json(nullptr)},
        {"signatures", signaturesOf(data)}, {"supersededAt", now}, {"supersededBy", textOrNull(actor())}});
    data["revisionHistory"] = std::move(history);
    data["version"] = version + 1;
    data["status"] = "draft";
    data["signatures"] = Json::array();

    SaveEntityInput input {entity.entityType, entity.entityId, entity.projectId, entity.parentId, entity.name,
        entity.classification, std::move(data)};
    // The batch is opened only after the new data is built, and the audit entry records the new
    // version number.
    auto batch = HALVERN_TRY(m_writer.begin());
    auto saved = HALVERN_TRY(m_writer.write(input, entity));
    auditIn(batch.repositories(), fmt::format("entity.{}.superseded", lowerType(entity.entityType)),
        {actor(), lowerType(entity.entityType), entity.entityId,
            Json {{"version", version + 1}, {"projectId", textOrNull(entity.projectId)}}});
    HALVERN_TRY(batch.commit());
    return saved;
}

} // namespace halvern::workspace
