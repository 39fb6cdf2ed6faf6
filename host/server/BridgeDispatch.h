#pragma once

#include "app/Application.h"
#include "base/BoundedJson.h"
#include "base/Error.h"

#include <optional>
#include <string>

namespace halvern::host {

// What a bridge message from the page may weigh: the same for the window
// and browser mode, so a page behaves the same behind either door.
inline constexpr JsonLimits kBridgeMessageLimits {1024 * 1024, kMaxJsonDepth};

struct BridgeAnswer {
    // Set when the message itself was refused (not JSON, too large, too
    // deep, not {"name", "args"}); the command never ran.
    std::optional<Error> refusal;
    // The envelope for the page: the command's result or error, or the refusal.
    std::string envelope;
};

// The one dispatch of both front doors: the page's message `{"name": text,
// "args": object}` as JSON text, read within kBridgeMessageLimits, called
// with the page's capability. Runs on the core thread.
Task<BridgeAnswer> dispatchBridgeMessage(app::Application& application, std::string text);

} // namespace halvern::host
