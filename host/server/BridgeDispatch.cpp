/*
 * Turns one page message into a command call. The text is parsed within kBridgeMessageLimits and
 * must be an object with a string name. It is then called with its args under the application's UI
 * capability. A parse or shape failure becomes a refusal whose envelope carries that same error.
 */
#include "server/BridgeDispatch.h"

namespace halvern::host {

namespace {

BridgeAnswer refused(Error error)
{
    BridgeAnswer answer;
    answer.envelope = commands::toEnvelopeText(error);
    answer.refusal = std::move(error);
    return answer;
}

} // namespace

Task<BridgeAnswer> dispatchBridgeMessage(app::Application& application, std::string text)
{
    auto message = parseJsonBounded(text, kBridgeMessageLimits);
    if (!message)
        co_return refused(message.error());
    Json& body = *message;
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
        co_return refused(Error::invalidArgument("bridge messages are {\"name\": text, \"args\": object}"));
    std::string name = body["name"].get<std::string>();
    // A message without args calls the command with an empty object.
    Json args = body.contains("args") ? std::move(body["args"]) : Json::object();
    auto result = co_await application.call(std::move(name), std::move(args), application.uiCapability());
    co_return BridgeAnswer {std::nullopt, commands::toEnvelopeText(result)};
}

} // namespace halvern::host
