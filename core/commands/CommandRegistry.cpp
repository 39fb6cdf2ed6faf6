#include "commands/CommandRegistry.h"

#include <cassert>
#include <exception>
#include <fmt/format.h>

namespace halvern::commands {

namespace {

const char* typeName(ArgType type)
{
    switch (type) {
    case ArgType::Text:
        return "text";
    case ArgType::Number:
        return "a number";
    case ArgType::Boolean:
        return "a boolean";
    case ArgType::Object:
        return "an object";
    case ArgType::Array:
        return "an array";
    case ArgType::Any:
        return "a value";
    }
    return "a value";
}

bool hasType(const Json& value, ArgType type)
{
    switch (type) {
    case ArgType::Text:
        return value.is_string();
    case ArgType::Number:
        return value.is_number();
    case ArgType::Boolean:
        return value.is_boolean();
    case ArgType::Object:
        return value.is_object();
    case ArgType::Array:
        return value.is_array();
    case ArgType::Any:
        return true;
    }
    return false;
}

} // namespace

Capability::Capability(std::initializer_list<std::string_view> names)
{
    for (auto name : names)
        m_names.emplace(name);
}

Capability Capability::all()
{
    Capability capability;
    capability.m_all = true;
    return capability;
}

void CommandRegistry::add(std::string name, std::vector<ArgSpec> args, Handler handler)
{
    [[maybe_unused]] auto [it, inserted] = m_commands.emplace(std::move(name), Command {std::move(args), std::move(handler)});
    assert(inserted && "a command name is registered once");
}

bool CommandRegistry::contains(std::string_view name) const { return m_commands.find(name) != m_commands.end(); }

std::vector<std::string> CommandRegistry::names() const
{
    std::vector<std::string> names;
    for (const auto& [name, command] : m_commands)
        names.push_back(name);
    return names;
}

Result<void> CommandRegistry::checkArguments(std::string_view name, const Json& args) const
{
    auto it = m_commands.find(name);
    if (it == m_commands.end())
        return Error::permission(fmt::format("command {} not found", name)).withReason(reasons::kCommandUnknown);
    if (!args.is_object())
        return Error::invalidArgument(fmt::format("invalid args for command {}: expected an object of arguments", name))
            .withReason(reasons::kCommandInvalidArguments);
    for (const auto& spec : it->second.args) {
        auto value = args.find(spec.name);
        bool missing = value == args.end() || value->is_null();
        if (missing && !spec.required)
            continue;
        if (missing)
            return Error::invalidArgument(fmt::format("invalid args `{}` for command `{}`: missing required {}",
                                              spec.name, name, typeName(spec.type)))
                .withReason(reasons::kCommandInvalidArguments)
                .withDetails(Json {{"argument", spec.name}});
        if (!hasType(*value, spec.type))
            return Error::invalidArgument(fmt::format("invalid args `{}` for command `{}`: expected {}",
                                              spec.name, name, typeName(spec.type)))
                .withReason(reasons::kCommandInvalidArguments)
                .withDetails(Json {{"argument", spec.name}});
    }
    return {};
}

Task<Result<Json>> CommandRegistry::invoke(std::string name, Json args, const Capability& granted) const
{
    auto it = m_commands.find(name);
    if (it == m_commands.end())
        co_return Error::permission(fmt::format("command {} not found", name)).withReason(reasons::kCommandUnknown);
    if (!granted.allows(name))
        co_return Error::permission(fmt::format("command {} not allowed", name)).withReason(reasons::kCommandNotAllowed);
    if (args.is_null())
        args = Json::object();
    HALVERN_CO_TRY(checkArguments(name, args));
    try {
        co_return co_await it->second.handler(args);
    } catch (const std::exception& error) {
        co_return Error::failed(error.what());
    }
}

std::string toEnvelopeText(const Result<Json>& result) { return dumpJson(toEnvelope(result)); }

Json toEnvelope(const Result<Json>& result)
{
    if (result)
        return Json {{"ok", true}, {"result", result.value()}};
    const Error& error = result.error();
    Json envelope {{"ok", false}, {"error", error.message}, {"code", errorCodeName(error.code)}};
    if (!error.reason.empty())
        envelope["reason"] = error.reason;
    // Details are promised as an object; anything else is not sent.
    if (error.details.is_object())
        envelope["details"] = error.details;
    return envelope;
}

} // namespace halvern::commands
