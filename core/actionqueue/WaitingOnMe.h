#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "base/Json.h"
#include "database/Records.h"
#include "permissions/Permissions.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::database {
class Repositories;
}

namespace halvern::actionqueue {

// The approval surfaces the queue gathers from, in the order of the table below.
enum class ActionKind {
    Claim,
    Eot,
    InvoiceSubmission,
    Variation,
    ContractSignature,
    PurchaseOrder,
    Defect,
    Timesheet,
};

// One kind: its key, the weight its items start from, the permission that
// makes them the user's to resolve, the action text that ends each label and
// the route that resolves it.
struct ActionKindInfo {
    ActionKind kind;
    std::string_view key;
    int weight;
    permissions::Permission permission;
    std::string_view actionText;
    std::string_view link;
};

inline constexpr std::array<ActionKindInfo, 8> ACTION_KINDS {{
    {ActionKind::Claim, "claim", 40, permissions::Permission::CAN_MANAGE_CLAIMS, "certify claim", "/commercial/claims"},
    {ActionKind::Eot, "eot", 35, permissions::Permission::CAN_APPROVE_EOT, "decide EOT", "/schedule/delays"},
    {ActionKind::InvoiceSubmission, "invoice_submission", 30, permissions::Permission::CAN_MANAGE_CLAIMS,
        "review supplier invoice", "/commercial/invoices"},
    {ActionKind::Variation, "variation", 25, permissions::Permission::CAN_MANAGE_VARIATIONS, "approve variation",
        "/commercial/variations"},
    {ActionKind::ContractSignature, "contract_signature", 25, permissions::Permission::CAN_MANAGE_CONTRACTS,
        "chase signature", "/commercial/contracts"},
    {ActionKind::PurchaseOrder, "purchase_order", 15, permissions::Permission::CAN_MANAGE_PURCHASE_ORDERS, "issue PO",
        "/procurement/orders"},
    {ActionKind::Defect, "defect", 15, permissions::Permission::CAN_MANAGE_DEFECTS, "action defect", "/defects"},
    {ActionKind::Timesheet, "timesheet", 10, permissions::Permission::CAN_APPROVE_TIMESHEETS, "approve timesheet",
        "/timesheets"},
}};

const ActionKindInfo& actionKindInfo(ActionKind kind);

// One thing the user can and should resolve.
struct ActionItem {
    ActionKind kind = ActionKind::Claim;
    std::string label;  // the record's name, " — " and the kind's action text
    std::string detail;
    std::int64_t urgency = 0; // the kind's weight plus the age in days
    std::int64_t ageDays = 0;
    std::string entityId;
    std::string link;
    std::string projectName; // empty when the record has no (known) project

    // {kind, label, detail, urgency, ageDays, entityId, link, projectName}
    Json toJson() const;
};

struct WaitingOnMe {
    std::vector<ActionItem> items; // most urgent first
    // Items per kind, every kind present, in table order.
    std::array<std::int64_t, ACTION_KINDS.size()> byKind {};
    std::int64_t total = 0;

    // {items: [...], byKind: {kind: count}, total}
    Json toJson() const;
};

// Who is asking: the signed-in user and the effective permission set. No
// user id means no one is signed in.
struct SessionInfo {
    std::optional<std::string> userId;
    std::string userName;
    permissions::PermissionSet permissions;
    // The classifications this device may hold for the session, as the
    // workspace's lists read them: records of any other are not shown.
    // sessionFrom always sets them; none means no limit.
    std::optional<std::vector<std::string>> classifications;
};

// The supplier invoice submissions waiting for review (SUPPLIER_INVOICE
// records in status `submitted`).
using SubmissionSource = std::function<Result<std::vector<database::ModuleEntity>>()>;
using SessionSource = std::function<SessionInfo()>;
using RepositoriesSource = std::function<Result<database::Repositories*>()>;

// Gathers the items the user can and should resolve across every approval
// surface, ranked by urgency. A failing read of the entities or projects
// fails the call; the submission queue is best effort and counts as empty
// when it cannot be read. Records are aged against `now`.
Result<WaitingOnMe> waitingOnMe(database::Repositories& repositories, const SessionInfo& session,
    const SubmissionSource& submissions, Timestamp now);

// The action queue as the application runs it: the data layer, the session
// and the submission queue come from whoever owns them, and may be connected
// after construction. Until a session source is connected there is no
// session, so nothing is anyone's to resolve. Records are aged against the
// clock's now; the clock must outlive the queue.
class ActionQueue {
public:
    ActionQueue(RepositoriesSource repositories, const Clock& clock);

    void setSessionSource(SessionSource source) { m_session = std::move(source); }
    void setSubmissionSource(SubmissionSource source) { m_submissions = std::move(source); }

    Result<WaitingOnMe> waitingOnMe() const;

private:
    RepositoriesSource m_repositories;
    const Clock& m_clock;
    SessionSource m_session;
    SubmissionSource m_submissions;
};

} // namespace halvern::actionqueue
