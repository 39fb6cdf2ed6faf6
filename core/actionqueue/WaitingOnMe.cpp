#include "actionqueue/WaitingOnMe.h"

#include "database/Repositories.h"
#include "logging/Logger.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace halvern::actionqueue {

// Helpers of this file live in a named namespace: the core is a unity build.
namespace waiting_on_me_detail {

using database::ModuleEntity;

const logging::Logger& queueLog()
{
    static const logging::Logger logger = logging::createLogger("actionQueue");
    return logger;
}

// A field of a record's data as the screens show it: text as it is, a
// number without a needless ".0", and nothing for anything else.
std::string fieldText(const Json& data, std::string_view key)
{
    if (!data.is_object())
        return {};
    auto found = data.find(std::string(key));
    if (found == data.end())
        return {};
    if (found->is_string())
        return found->get<std::string>();
    if (found->is_number_integer())
        return std::to_string(found->get<std::int64_t>());
    if (found->is_number_unsigned())
        return std::to_string(found->get<std::uint64_t>());
    if (found->is_number_float()) {
        double number = found->get<double>();
        if (!std::isfinite(number))
            return {};
        if (number == std::floor(number) && std::fabs(number) < 9007199254740992.0)
            return std::to_string(static_cast<std::int64_t>(number));
        return fmt::format("{}", number);
    }
    return {};
}

// The first `count` characters of UTF-8 text, never cutting one in half.
std::string firstCharacters(const std::string& text, std::size_t count)
{
    std::size_t position = 0;
    for (std::size_t characters = 0; position < text.size() && characters < count; ++characters) {
        ++position;
        while (position < text.size() && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80)
            ++position;
    }
    return text.substr(0, position);
}

// When a record was last changed: a stored timestamp, or (from older rows)
// a bare date, read as midnight UTC.
std::optional<Timestamp> changedAt(std::string_view text)
{
    if (auto when = Timestamp::parse(text))
        return when;
    if (auto date = Date::parse(text))
        return Timestamp::startOf(*date);
    return std::nullopt;
}

// Whole days since the reference time, rounded down and never below zero;
// a time that cannot be read counts as now.
std::int64_t ageInDays(const std::string& referenceTime, Timestamp now)
{
    auto when = changedAt(referenceTime);
    if (!when || *when >= now)
        return 0;
    return std::chrono::floor<std::chrono::days>(now - *when).count();
}

bool hasStatus(const ModuleEntity& entity, std::initializer_list<std::string_view> statuses)
{
    std::string status = fieldText(entity.data, "status");
    return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

// A defect is the user's when no one is signed in, or it names the user by
// id (assignedTo or assignee) or by name (assignedTo). Empty values never
// match: a defect assigned to no one is not everyone's.
bool assignedToUser(const ModuleEntity& defect, const SessionInfo& session)
{
    if (!session.userId || session.userId->empty())
        return true;
    std::string assignedTo = fieldText(defect.data, "assignedTo");
    std::string assignee = fieldText(defect.data, "assignee");
    const std::string& id = *session.userId;
    if ((!assignedTo.empty() && assignedTo == id) || (!assignee.empty() && assignee == id))
        return true;
    return !assignedTo.empty() && assignedTo == session.userName;
}

std::string orElse(std::string text, std::string fallback)
{
    return text.empty() ? std::move(fallback) : std::move(text);
}

// The entity types the queue reads, each with the records of that type
// that are not deleted (archived ones still wait on someone).
struct EntitySources {
    std::map<std::string, std::vector<ModuleEntity>, std::less<>> byType;

    const std::vector<ModuleEntity>& of(std::string_view type) const
    {
        static const std::vector<ModuleEntity> none;
        auto found = byType.find(type);
        return found == byType.end() ? none : found->second;
    }
};

Result<EntitySources> readEntities(database::Repositories& repositories, const std::optional<std::vector<std::string>>& classifications)
{
    static constexpr std::array<std::string_view, 8> kTypes {"PROGRESS_CLAIM", "EOT_REQUEST", "VARIATION", "CONTRACT",
        "CONTRACT_SIGNATURE_REQUEST", "PURCHASE_ORDER", "DEFECT", "TIMESHEET"};
    EntitySources sources;
    for (auto type : kTypes) {
        database::EntityFilter filter;
        filter.includeArchived = true;
        filter.entityType = std::string(type);
        filter.classifications = classifications;
        // Every waiting record counts, however many pages they take.
        auto rows = HALVERN_TRY(database::readAllPages<ModuleEntity>(
            [&](const database::PageRequest& page) { return repositories.entities.list(filter, page); }));
        sources.byType.emplace(std::string(type), std::move(rows));
    }
    return sources;
}

} // namespace waiting_on_me_detail

using namespace waiting_on_me_detail;

const ActionKindInfo& actionKindInfo(ActionKind kind) { return ACTION_KINDS[static_cast<std::size_t>(kind)]; }

Json ActionItem::toJson() const
{
    return Json {{"kind", actionKindInfo(kind).key}, {"label", label}, {"detail", detail}, {"urgency", urgency},
        {"ageDays", ageDays}, {"entityId", entityId}, {"link", link}, {"projectName", projectName}};
}

Json WaitingOnMe::toJson() const
{
    Json list = Json::array();
    for (const auto& item : items)
        list.push_back(item.toJson());
    Json counts = Json::object();
    for (const auto& info : ACTION_KINDS)
        counts[std::string(info.key)] = byKind[static_cast<std::size_t>(info.kind)];
    return Json {{"items", std::move(list)}, {"byKind", std::move(counts)}, {"total", total}};
}

Result<WaitingOnMe> waitingOnMe(database::Repositories& repositories, const SessionInfo& session,
    const SubmissionSource& submissions, Timestamp now)
{
    // Every source is read first, whoever holds what: a source that cannot be
    // read fails the call rather than quietly showing less.
    auto entities = HALVERN_TRY(readEntities(repositories, session.classifications));
    auto projects = HALVERN_TRY(database::readAllPages<database::Project>(
        [&](const database::PageRequest& page) { return repositories.projects.list({}, page); }));
    std::vector<ModuleEntity> submitted;
    if (submissions) {
        // The submission queue is best effort: its failure must not hide the
        // approvals waiting everywhere else.
        auto queue = submissions();
        if (queue)
            submitted = std::move(queue.value());
        else
            queueLog().warn("supplier invoice submissions unavailable", Json {{"error", queue.error().message}});
    }

    std::map<std::string, std::string, std::less<>> projectNames;
    for (const auto& project : projects)
        projectNames.emplace(project.id, project.name);

    WaitingOnMe result;
    auto holds = [&](ActionKind kind) { return session.permissions.contains(actionKindInfo(kind).permission); };
    auto add = [&](ActionKind kind, const ModuleEntity& record, std::string detail) {
        const auto& info = actionKindInfo(kind);
        ActionItem item;
        item.kind = kind;
        item.label = record.name + " — " + std::string(info.actionText);
        item.detail = std::move(detail);
        item.ageDays = ageInDays(record.updatedAt, now);
        item.urgency = info.weight + item.ageDays;
        item.entityId = record.entityId;
        item.link = std::string(info.link);
        if (record.projectId) {
            if (auto found = projectNames.find(*record.projectId); found != projectNames.end())
                item.projectName = found->second;
        }
        result.items.push_back(std::move(item));
    };

    if (holds(ActionKind::Claim)) {
        for (const auto& claim : entities.of("PROGRESS_CLAIM")) {
            if (hasStatus(claim, {"submitted"}))
                add(ActionKind::Claim, claim,
                    orElse(fieldText(claim.data, "client"), "claim") + " · submitted "
                        + firstCharacters(fieldText(claim.data, "submittedAt"), 10));
        }
    }
    if (holds(ActionKind::Eot)) {
        for (const auto& eot : entities.of("EOT_REQUEST")) {
            if (hasStatus(eot, {"submitted"}))
                add(ActionKind::Eot, eot, orElse(fieldText(eot.data, "daysRequested"), "0") + "d requested");
        }
    }
    if (holds(ActionKind::InvoiceSubmission)) {
        for (const auto& submission : submitted)
            add(ActionKind::InvoiceSubmission, submission,
                fieldText(submission.data, "supplier") + " · " + fieldText(submission.data, "invoiceNumber"));
    }
    if (holds(ActionKind::Variation)) {
        for (const auto& variation : entities.of("VARIATION")) {
            if (hasStatus(variation, {"submitted", "pending_approval"}))
                add(ActionKind::Variation, variation, firstCharacters(fieldText(variation.data, "description"), 60));
        }
    }
    if (holds(ActionKind::ContractSignature)) {
        std::map<std::string, std::int64_t, std::less<>> outstanding;
        for (const auto& request : entities.of("CONTRACT_SIGNATURE_REQUEST")) {
            if (hasStatus(request, {"sent", "viewed"}))
                ++outstanding[fieldText(request.data, "contractEntityId")];
        }
        for (const auto& contract : entities.of("CONTRACT")) {
            if (!hasStatus(contract, {"under_review", "draft"}))
                continue;
            auto found = outstanding.find(contract.entityId);
            if (found != outstanding.end())
                add(ActionKind::ContractSignature, contract,
                    fmt::format("signature requested — {} outstanding", found->second));
        }
    }
    if (holds(ActionKind::PurchaseOrder)) {
        for (const auto& order : entities.of("PURCHASE_ORDER")) {
            if (hasStatus(order, {"draft"}))
                add(ActionKind::PurchaseOrder, order,
                    orElse(fieldText(order.data, "supplier"), fieldText(order.data, "supplierName")));
        }
    }
    if (holds(ActionKind::Defect)) {
        for (const auto& defect : entities.of("DEFECT")) {
            if (hasStatus(defect, {"assigned"}) && assignedToUser(defect, session))
                add(ActionKind::Defect, defect,
                    orElse(fieldText(defect.data, "title"),
                        firstCharacters(fieldText(defect.data, "description"), 60)));
        }
    }
    if (holds(ActionKind::Timesheet)) {
        for (const auto& timesheet : entities.of("TIMESHEET")) {
            if (hasStatus(timesheet, {"submitted"}))
                add(ActionKind::Timesheet, timesheet,
                    orElse(fieldText(timesheet.data, "workerName"), fieldText(timesheet.data, "employee")) + " · "
                        + fieldText(timesheet.data, "date"));
        }
    }

    // Stable, so that equally urgent items keep the table's order of kinds.
    std::stable_sort(result.items.begin(), result.items.end(),
        [](const ActionItem& a, const ActionItem& b) { return a.urgency > b.urgency; });
    for (const auto& item : result.items)
        ++result.byKind[static_cast<std::size_t>(item.kind)];
    result.total = static_cast<std::int64_t>(result.items.size());
    return result;
}

ActionQueue::ActionQueue(RepositoriesSource repositories, const Clock& clock)
    : m_repositories(std::move(repositories))
    , m_clock(clock)
{
}

Result<WaitingOnMe> ActionQueue::waitingOnMe() const
{
    auto* repositories = HALVERN_TRY(m_repositories());
    SessionInfo session = m_session ? m_session() : SessionInfo {};
    return actionqueue::waitingOnMe(*repositories, session, m_submissions, m_clock.now());
}

} // namespace halvern::actionqueue
