#pragma once

#include "base/Error.h"
#include "base/EventLoop.h"
#include "base/Json.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::commands {

// The front door a call came through. For the core the window and browser
// mode are both "inside the desktop host"; the command line is the operator.
enum class Caller { Window, Browser, Cli };

enum class ArgType { Text, Number, Boolean, Object, Array, Any };

struct ArgSpec {
    std::string name;
    ArgType type = ArgType::Text;
    bool required = true;
};

using Handler = std::function<Task<Result<Json>>(const Json& args)>;

// The set of commands a caller is granted. Everything else is refused.
class Capability {
public:
    Capability() = default;
    Capability(std::initializer_list<std::string_view> names);
    static Capability all();

    bool allows(std::string_view name) const { return m_all || m_names.contains(std::string(name)); }
    void grant(std::string_view name) { m_names.emplace(name); }

private:
    std::set<std::string> m_names;
    bool m_all = false;
};

// The one place where every command the UI or the command line may call is
// registered by name, with its argument check and its handler.
class CommandRegistry {
public:
    // Registers a command; registering a name twice is a programmer error.
    void add(std::string name, std::vector<ArgSpec> args, Handler handler);
    bool contains(std::string_view name) const;
    std::vector<std::string> names() const;

    // Checks the arguments against the command's declaration.
    Result<void> checkArguments(std::string_view name, const Json& args) const;

    // Refuses unknown and ungranted commands and bad arguments before the
    // handler runs; a handler that throws is reported as a failure.
    // The name is taken by value: a coroutine keeps its parameters in its
    // frame, and a view could outlive the caller's text.
    Task<Result<Json>> invoke(std::string name, Json args, const Capability& granted) const;

private:
    struct Command {
        std::vector<ArgSpec> args;
        Handler handler;
    };
    std::map<std::string, Command, std::less<>> m_commands;
};

// {"ok":true,"result":...} or {"ok":false,"error":"...","code":"..."}: the
// answer both front doors send to the page. A failure with a reason adds
// "reason":"area.key", and one with details adds "details":{...}, after the code.
Json toEnvelope(const Result<Json>& result);
std::string toEnvelopeText(const Result<Json>& result);

} // namespace halvern::commands
