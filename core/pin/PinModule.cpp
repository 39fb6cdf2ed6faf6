/*
 * Registers the pin area. At install it builds a separate credential vault and the PinLock
 * service, then hooks PinLock into sign-out, sign-in and the start-up sequence. It also adds five
 * page-callable commands. Each command other than pin.activity calls requireSession before
 * touching the PIN. Replies carry only the page view of the authentication state or a yes/no,
 * never the PIN or its hash.
 */
#include "pin/PinModule.h"

#include "commands/CommandRegistry.h"
#include "database/DataLayer.h"
#include "identity/AuthState.h"
#include "identity/IdentityCommands.h"
#include "native/Platform.h"
#include "pin/PinLock.h"
#include "settings/SettingsService.h"

namespace halvern::pin {

namespace pin_module_detail {

// A PIN is at most 8 digits; anything much longer is not worth reading.
constexpr std::size_t kLongestPinArgument = 64;

// Refuses only over-long text, with the same message a malformed PIN gets; shorter text is passed
// on unchecked for digits, and callers validate it through isValidPin or verifyPin.
Result<std::string> pinArgument(const Json& args, const char* key)
{
    auto value = args[key].get<std::string>();
    if (value.size() > kLongestPinArgument)
        return Error::invalidArgument("PIN must be 4–8 digits");
    return value;
}

} // namespace pin_module_detail

using namespace pin_module_detail;

module::Definition module()
{
    using commands::CommandSpec;
    using commands::Type;
    using commands::optional;
    using commands::required;

    module::Definition definition;
    definition.area = "pin";
    definition.provides = {module::ServiceKey::of<PinLock>("pin::PinLock")};
    // These are exactly the four services install asks for through context.need.
    definition.needs = {module::ServiceKey::of<native::ICredentialStore>("native::ICredentialStore"),
        module::ServiceKey::of<identity::AuthState>("identity::AuthState"),
        module::ServiceKey::of<settings::SettingsService>("settings::SettingsService"),
        module::ServiceKey::of<database::DataLayer>("database::DataLayer")};
    definition.install = [](module::ModuleContext& context) {
        auto& auth = context.need<identity::AuthState>();
        auto& settings = context.need<settings::SettingsService>();
        auto& data = context.need<database::DataLayer>();
        // A vault of its own over the same credential store: the PIN keys
        // are not the session's.
        auto& vault = context.keep(std::make_unique<identity::CredentialVault>(
            context.loop(), context.need<native::ICredentialStore>()));
        // The repositories source is a lambda over DataLayer::existing, called on each audit, so
        // PinLock never stores a repositories pointer.
        auto& lock = context.provide(
            std::make_unique<PinLock>(context.loop(), vault, auth, [&data] { return data.existing(); }));

        // Sign-out stops the watch and clears both flags. A sign-in applies its security choices
        // and hands the resulting Task back to the caller.
        auth.onLogout([&lock] { lock.signedOut(); });
        auth.onSignedInWith([&lock](identity::SecurityPrefs prefs) { return lock.applySecurityPrefs(prefs); });
        // Reads the security choices from the current settings and always reports success; PinLock
        // logs its own read failures.
        context.startup().add("pin", [&lock, &settings]() -> Task<Result<void>> {
            co_await lock.startup(identity::SecurityPrefs::fromSettings(settings.state().settings));
            co_return Result<void> {};
        });

        // The page view of the authentication state is the reply type of pin.set, pin.unlock and
        // pin.clear.
        auto state = identity::authStateType();
        auto& commands = context.commands();
        commands.add(CommandSpec {"pin.status", Type::object({}),
                         Type::object({required("hasPin", Type::boolean())}).named("PinStatus"), commands::Callers::Page,
                         "Whether an app PIN is set on this device."},
            [&lock, &auth](const Json&) -> Task<Result<Json>> {
                // Without a session nothing is read, so a signed-out page cannot learn whether a
                // PIN exists.
                HALVERN_CO_TRY(identity::requireSession(auth.get()));
                auto exists = HALVERN_CO_TRY(co_await lock.hasPin());
                co_return Json {{"hasPin", exists}};
            });

        commands.add(CommandSpec {"pin.set",
                         Type::object({required("pin", Type::text()),
                             optional("confirm", Type::text(), "The PIN typed again; refused when it differs.")}),
                         state, commands::Callers::Page,
                         "Sets the app PIN (4 to 8 digits) and ends a pending PIN setup."},
            [&lock, &auth](const Json& args) -> Task<Result<Json>> {
                HALVERN_CO_TRY(identity::requireSession(auth.get()));
                auto pin = HALVERN_CO_TRY(pinArgument(args, "pin"));
                // Format is checked before the confirm comparison, so a malformed PIN gets the
                // format message even when confirm differs.
                if (!isValidPin(pin))
                    co_return Error::invalidArgument("PIN must be 4–8 digits");
                // confirm is optional; when present it must equal the PIN exactly.
                if (args.contains("confirm") && args["confirm"].get<std::string>() != pin)
                    co_return Error::invalidArgument("PINs do not match");
                HALVERN_CO_TRY(co_await lock.setPin(std::move(pin)));
                co_return identity::toPageJson(auth.get());
            });

        commands.add(CommandSpec {"pin.unlock", Type::object({required("pin", Type::text())}), state,
                         commands::Callers::Page, "Unlocks the locked app with the PIN; a wrong one answers \"Incorrect PIN\"."},
            [&lock, &auth](const Json& args) -> Task<Result<Json>> {
                // requireSession is called only when there is no session, so its error is what a
                // signed-out caller receives.
                if (!auth.get().session)
                    HALVERN_CO_TRY(identity::requireSession(auth.get()));
                auto pin = pinArgument(args, "pin");
                bool right = false;
                // An over-long PIN leaves right false and gets "Incorrect PIN" like any wrong PIN,
                // without any hashing.
                if (pin)
                    right = HALVERN_CO_TRY(co_await lock.verifyPin(std::move(*pin)));
                if (!right)
                    co_return Error::invalidArgument("Incorrect PIN").withReason(kIncorrectPinReason);
                lock.unlock();
                co_return identity::toPageJson(auth.get());
            });

        commands.add(CommandSpec {"pin.clear", Type::object({}), state, commands::Callers::Page,
                         "Removes the app PIN; when a PIN is required the setup is asked for again."},
            [&lock, &auth, &settings](const Json&) -> Task<Result<Json>> {
                HALVERN_CO_TRY(identity::requireSession(auth.get()));
                // clearPin swallows vault failures, so the setup flag is always reset; with
                // requirePin on, the page is asked for a new PIN.
                co_await lock.clearPin();
                lock.setPinSetupRequired(settings.state().settings.requirePin());
                co_return identity::toPageJson(auth.get());
            });

        commands.add(CommandSpec {"pin.activity", Type::object({}), Type::null(), commands::Callers::Page,
                         "Keyboard or pointer activity on the page: restarts the inactivity watch."},
            [&lock](const Json&) -> Task<Result<Json>> {
                // No session check is made: this only restarts a running watch and does nothing
                // when none runs.
                lock.activity();
                co_return Json(nullptr);
            });
    };
    return definition;
}

} // namespace halvern::pin
