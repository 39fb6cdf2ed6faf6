/*
 * Builds the action queue area's module definition. It derives the ActionKind literal and the
 * WaitingOnMe result schema from the ACTION_KINDS table, and declares that it needs the data
 * layer, the authentication state and the clock. On install it keeps one ActionQueue and registers
 * the `actionQueue.waitingOnMe` command on it. sessionFrom turns the authentication state into the
 * user, the permissions and the data classifications the offline policy lets this device hold, and
 * the queue passes those classifications on as its read filter.
 */
#include "actionqueue/ActionQueueModule.h"

#include "database/DataLayer.h"
#include "identity/AuthState.h"
#include "offline/OfflinePolicy.h"

namespace halvern::actionqueue {

SessionInfo sessionFrom(const identity::AuthStateValue& auth)
{
    // Without a session, userId and userName stay unset, but the permissions are still copied.
    SessionInfo session;
    if (auth.session) {
        session.userId = auth.session->user.id;
        session.userName = auth.session->user.name;
    }
    session.permissions = auth.permissions;
    // Makes the classification list present even when no level qualifies, so it is never left in
    // its unset state.
    session.classifications.emplace();
    // The same read policy as the workspace's lists: what this device may
    // hold at its trust for these permissions.
    for (auto level : policy::DATA_CLASSIFICATIONS) {
        offline::OfflinePolicyContext context;
        context.permissions = auth.permissions;
        context.deviceTrust = auth.deviceTrust;
        context.classification = level;
        if (offline::evaluateOfflinePolicy(context).allowed)
            session.classifications->emplace_back(policy::formatClassification(level));
    }
    return session;
}

module::Definition module()
{
    using commands::Type;
    using commands::required;
    std::vector<std::string> keys;
    // The literal's keys and the byKind fields both follow the order of ACTION_KINDS.
    for (const auto& info : ACTION_KINDS)
        keys.emplace_back(info.key);
    auto kind = Type::literal(keys).named("ActionKind");
    auto item = Type::object({required("kind", kind), required("label", Type::text()), required("detail", Type::text()),
                                 required("urgency", Type::integer()), required("ageDays", Type::integer()),
                                 required("entityId", Type::text()), required("link", Type::text(), "The route that resolves it."),
                                 required("projectName", Type::text())})
                    .named("ActionItem", "One thing the user can and should resolve (\"waiting on me\").");
    std::vector<Type::Field> counts;
    for (const auto& key : keys)
        counts.push_back(required(key, Type::integer()));
    auto waiting = Type::object({required("items", Type::array(item), "Most urgent first."),
                                    required("byKind", Type::object(std::move(counts))), required("total", Type::integer())})
                       .named("WaitingOnMe");

    module::Definition definition;
    definition.area = "actionQueue";
    definition.needs = {module::ServiceKey::of<database::DataLayer>("database::DataLayer"),
        module::ServiceKey::of<identity::AuthState>("identity::AuthState"), module::ServiceKey::of<Clock>("Clock")};
    // Captures the schemas by value, because install runs after module() has returned.
    definition.install = [=](module::ModuleContext& context) {
        auto& data = context.need<database::DataLayer>();
        auto& auth = context.need<identity::AuthState>();
        // keep hands back a reference to the queue it now holds, and the command below captures
        // that reference.
        auto& queue = context.keep(
            std::make_unique<ActionQueue>([&data]() -> Result<database::Repositories*> { return data.repositories(); }, context.need<Clock>()));
        // The session is read from the live authentication state on every call, so a sign-in or
        // sign-out applies without reinstalling.
        queue.setSessionSource([&auth] { return sessionFrom(auth.get()); });
        // HALVERN_CO_TRY returns the queue's error from the coroutine; otherwise the result is
        // turned into JSON.
        context.commands().add(commands::CommandSpec {"actionQueue.waitingOnMe", Type::object({}), waiting},
            [&queue](const Json&) -> Task<Result<Json>> { co_return HALVERN_CO_TRY(queue.waitingOnMe()).toJson(); });
    };
    return definition;
}

} // namespace halvern::actionqueue
