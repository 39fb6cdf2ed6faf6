#include "sync/SyncModule.h"

#include "identity/AuthState.h"
#include "sync/ChangeQueue.h"

namespace halvern::sync {

module::Definition module()
{
    module::Definition definition;
    definition.area = "sync";
    definition.provides = {module::ServiceKey::of<ChangeQueue>("sync::ChangeQueue")};
    definition.needs = {module::ServiceKey::of<identity::AuthState>("identity::AuthState")};
    definition.install = [](module::ModuleContext& context) {
        auto& auth = context.need<identity::AuthState>();
        // A demo session keeps every change on this machine.
        context.provide(std::make_unique<ChangeQueue>([&auth] { return !auth.get().isDemo; }));
    };
    return definition;
}

} // namespace halvern::sync
