/*
 * Keeps every command and event in name-ordered maps and runs every call through one path.
 * `invoke` looks the name up, checks the caller's grant, treats null arguments as `{}`, and checks
 * them against the declared type with bounds enforced. It then awaits the handler, turns a thrown
 * exception into a failure, and, when the process-wide hook is set, checks the answer against the
 * declared result type. `manifest` walks both maps and collects each named type into one shared
 * definitions object. `toEnvelope` turns any result into the wire shape.
 */
#include "commands/CommandRegistry.h"

#include <algorithm>
#include <stdexcept>
#include <exception>
#include <fmt/format.h>
#include <optional>

namespace halvern::commands {

// Duplicate names collapse in the set, and an empty list grants nothing.
Capability::Capability(std::initializer_list<std::string_view> names)
{
    for (auto name : names)
        m_names.emplace(name);
}

// `m_all` makes `allows` true for any name, even an unregistered one. `invoke` still refuses
// unknown names, because it checks for them first.
Capability Capability::all()
{
    Capability capability;
    capability.m_all = true;
    return capability;
}

// Every refusal here throws at registration time, so a bad declaration stops start-up rather than
// a call.
void CommandRegistry::add(CommandSpec spec, Handler handler)
{
    if (spec.name.empty())
        throw std::logic_error("a command needs a name");
    if (spec.args.kind() != Type::Kind::Object)
        throw std::logic_error(fmt::format("the arguments of command {} must be declared as an object", spec.name));
    if (m_commands.contains(spec.name))
        throw std::logic_error(fmt::format("command {} is registered twice", spec.name));
    // The name is copied before `spec` is moved into the Command, so the map key does not depend
    // on the order in which the emplace arguments are evaluated.
    auto name = spec.name;
    m_commands.emplace(std::move(name), Command {std::move(spec), std::move(handler)});
}

void CommandRegistry::declareEvent(EventSpec spec)
{
    if (m_events.contains(spec.name))
        throw std::logic_error(fmt::format("event {} is declared twice", spec.name));
    auto name = spec.name;
    m_events.emplace(std::move(name), std::move(spec));
}

// The Area holds a reference to this registry and must not outlive it.
CommandRegistry::Area CommandRegistry::area(std::string area, std::vector<std::string> ownNames)
{
    return Area(*this, std::move(area), std::move(ownNames));
}

void CommandRegistry::Area::add(CommandSpec spec, Handler handler)
{
    // For area "catalogue", "catalogue.get" passes. "catalogue" alone and "catalogueget" are
    // refused because the prefix includes the dot. Names in `ownNames` pass whatever they look
    // like.
    bool own = std::find(m_ownNames.begin(), m_ownNames.end(), spec.name) != m_ownNames.end();
    if (!own && !spec.name.starts_with(m_area + "."))
        throw std::logic_error(fmt::format("area {} cannot register command {}: its commands are named {}.operation",
            m_area, spec.name, m_area));
    m_registry.add(std::move(spec), std::move(handler));
}

// Events get no area-prefix check; only the duplicate check in `declareEvent` applies.
void CommandRegistry::Area::declareEvent(EventSpec spec) { m_registry.declareEvent(std::move(spec)); }

bool CommandRegistry::contains(std::string_view name) const { return m_commands.find(name) != m_commands.end(); }

const CommandSpec* CommandRegistry::find(std::string_view name) const
{
    auto found = m_commands.find(name);
    return found == m_commands.end() ? nullptr : &found->second.spec;
}

std::vector<std::string> CommandRegistry::names() const
{
    std::vector<std::string> names;
    for (const auto& [name, command] : m_commands)
        names.push_back(name);
    return names;
}

Capability CommandRegistry::pageCapability() const
{
    Capability capability;
    for (const auto& [name, command] : m_commands) {
        // `Callers::Both` is 3, so it has the Page bit (1). `CommandLine` (2) alone does not.
        if (static_cast<unsigned>(command.spec.callers) & static_cast<unsigned>(Callers::Page))
            capability.grant(name);
    }
    return capability;
}

Result<void> CommandRegistry::checkArguments(std::string_view name, const Json& args) const
{
    auto it = m_commands.find(name);
    // An unknown name is reported as a permission error with its own reason, the same code
    // `invoke` uses.
    if (it == m_commands.end())
        return Error::permission(fmt::format("command {} not found", name)).withReason(reasons::kCommandUnknown);
    if (!args.is_object())
        return Error::invalidArgument(fmt::format("invalid args for command {}: expected an object of arguments", name))
            .withReason(reasons::kCommandInvalidArguments);
    // Arguments are checked with bounds enforced, so oversized text, arrays and records are
    // refused. Results are checked with bounds ignored.
    auto mismatch = it->second.spec.args.check(args, Type::Bounds::Enforced);
    if (!mismatch)
        return {};
    return Error::invalidArgument(fmt::format("invalid args `{}` for command `{}`: {}", mismatch->path, name,
                                      mismatch->problem))
        .withReason(reasons::kCommandInvalidArguments)
        .withDetails(Json {{"argument", mismatch->path}});
}

namespace {

ResultMismatchHook& resultHook()
{
    // One hook for the whole process, shared by every registry. It starts empty, which turns the
    // result check off.
    static ResultMismatchHook hook;
    return hook;
}

} // namespace

void CommandRegistry::onResultMismatch(ResultMismatchHook hook) { resultHook() = std::move(hook); }

std::optional<std::string> CommandRegistry::checkResult(std::string_view name, const Json& result) const
{
    auto it = m_commands.find(name);
    if (it == m_commands.end())
        return std::nullopt;
    auto mismatch = it->second.spec.result.check(result, Type::Bounds::Ignored);
    if (!mismatch)
        return std::nullopt;
    return fmt::format("command `{}` answered a result that is not its declared type: at `{}`: {}", name,
        mismatch->path.empty() ? "(the result)" : mismatch->path, mismatch->problem);
}

Json CommandRegistry::manifest() const
{
    Json types = Json::object();
    Json commands = Json::array();
    for (const auto& [name, command] : m_commands) {
        Json callers = Json::array();
        if (static_cast<unsigned>(command.spec.callers) & static_cast<unsigned>(Callers::Page))
            callers.push_back("page");
        if (static_cast<unsigned>(command.spec.callers) & static_cast<unsigned>(Callers::CommandLine))
            callers.push_back("command_line");
        // `toManifest` adds every named type it meets to `types` as a side effect. After both
        // loops, `types` holds every named type used by any command or event.
        Json entry {{"name", name}, {"callers", std::move(callers)}, {"args", command.spec.args.toManifest(types)},
            {"result", command.spec.result.toManifest(types)}};
        if (!command.spec.doc.empty())
            entry["doc"] = command.spec.doc;
        commands.push_back(std::move(entry));
    }
    Json events = Json::array();
    for (const auto& [name, event] : m_events) {
        Json entry {{"name", name}, {"payload", event.payload.toManifest(types)}};
        if (!event.doc.empty())
            entry["doc"] = event.doc;
        events.push_back(std::move(entry));
    }
    // Named types in name order, so the generated file does not move when a
    // registration moves.
    Json sorted = Json::object();
    std::vector<std::string> typeNames;
    for (const auto& [name, definition] : types.items())
        typeNames.push_back(name);
    std::sort(typeNames.begin(), typeNames.end());
    for (const auto& name : typeNames)
        sorted[name] = types[name];
    return Json {{"types", std::move(sorted)}, {"commands", std::move(commands)}, {"events", std::move(events)}};
}

Task<Result<Json>> CommandRegistry::invoke(std::string name, Json args, const Capability& granted) const
{
    // Unknown names are refused before the grant check, so an unknown name answers "not found"
    // even to a caller with `Capability::all()`.
    auto it = m_commands.find(name);
    if (it == m_commands.end())
        co_return Error::permission(fmt::format("command {} not found", name)).withReason(reasons::kCommandUnknown);
    if (!granted.allows(name))
        co_return Error::permission(fmt::format("command {} not allowed", name)).withReason(reasons::kCommandNotAllowed);
    // Null arguments are treated as no arguments, so a command whose fields are all optional can
    // be called without any.
    if (args.is_null())
        args = Json::object();
    HALVERN_CO_TRY(checkArguments(name, args));
    // This placeholder is always replaced by the handler's answer or by the early return in the
    // catch.
    Result<Json> answer = Error::failed("no answer");
    try {
        // An exception thrown while the handler's task runs is caught here and becomes a failed
        // error carrying `what()`.
        answer = co_await it->second.handler(args);
    } catch (const std::exception& error) {
        co_return Error::failed(error.what());
    }
    // Only successful answers are checked, and only while a hook is set. A mismatch is reported
    // but the answer is returned unchanged.
    if (answer && resultHook()) {
        if (auto mismatch = checkResult(name, *answer))
            resultHook()(*mismatch);
    }
    co_return answer;
}

std::string toEnvelopeText(const Result<Json>& result) { return dumpJson(toEnvelope(result)); }

Json toEnvelope(const Result<Json>& result)
{
    if (result)
        return Json {{"ok", true}, {"result", result.value()}};
    const Error& error = result.error();
    // `code` is always present on failure, while `reason` and `details` appear only when set.
    Json envelope {{"ok", false}, {"error", error.message}, {"code", errorCodeName(error.code)}};
    if (!error.reason.empty())
        envelope["reason"] = error.reason;
    // Details are promised as an object; anything else is not sent.
    if (error.details.is_object())
        envelope["details"] = error.details;
    return envelope;
}

} // namespace halvern::commands
