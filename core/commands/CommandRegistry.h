#pragma once

#include "base/Error.h"
#include "base/Task.h"
#include "base/Json.h"
#include "commands/Schema.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::commands {

// Who may call a command: the page (window and browser mode), the command
// line (the operator of this machine), or both.
enum class Callers : unsigned { Page = 1, CommandLine = 2, Both = 3 };

// One command of the bridge, described once: its name, the shape of its
// arguments (an object type) and of its result, and who may call it.
struct CommandSpec {
    std::string name;
    Type args = Type::object({});
    Type result = Type::null();
    Callers callers = Callers::Both;
    std::string doc;
};

// One event the core publishes to the page, with the shape of its payload.
struct EventSpec {
    std::string name;
    Type payload;
    std::string doc;
};

using Handler = std::function<Task<Result<Json>>(const Json& args)>;
// Told of every answer that does not have its command's declared result type.
using ResultMismatchHook = std::function<void(const std::string& message)>;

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
// registered by name, with its declaration and its handler, and where every
// event the page may receive is declared. Registering a name twice, or an
// argument type that is not an object, is a programmer error (std::logic_error).
class CommandRegistry {
public:
    class Area;

    void add(CommandSpec spec, Handler handler);
    void declareEvent(EventSpec spec);
    // A registrar for one area: every command it adds must be named
    // `area.operation` (or be one of `ownNames`, the few commands that keep
    // names of their own); anything else is refused when it is added.
    Area area(std::string area, std::vector<std::string> ownNames = {});

    bool contains(std::string_view name) const;
    std::vector<std::string> names() const;
    const CommandSpec* find(std::string_view name) const;

    // The commands whose callers include the page: derived from the
    // declarations, never kept by hand.
    Capability pageCapability() const;

    // Checks the arguments against the command's declaration: every field at
    // every depth, with the declared bounds; a refusal names the path of the
    // first value that does not fit (`items[3].name`).
    Result<void> checkArguments(std::string_view name, const Json& args) const;
    // Why a command's answer does not have its declared result type (bounds
    // aside), or nothing when it has it.
    std::optional<std::string> checkResult(std::string_view name, const Json& result) const;
    // For the whole process (tests): every successful answer of every
    // registry is checked against its declared result type, and a mismatch
    // is reported here. The answer itself goes back unchanged. Set it before
    // any command runs; an empty hook turns the check off (the default).
    static void onResultMismatch(ResultMismatchHook hook);

    // Refuses unknown and ungranted commands and bad arguments before the
    // handler runs; a handler that throws is reported as a failure.
    // The name is taken by value: a coroutine keeps its parameters in its
    // frame, and a view could outlive the caller's text.
    Task<Result<Json>> invoke(std::string name, Json args, const Capability& granted) const;

    // {"types": {name: definition…}, "commands": [{name, callers, args,
    // result, doc}…], "events": [{name, payload, doc}…]}, commands and events
    // in name order: what `halvern describe` prints and the page's types are
    // generated from.
    Json manifest() const;

private:
    struct Command {
        CommandSpec spec;
        Handler handler;
    };
    std::map<std::string, Command, std::less<>> m_commands;
    std::map<std::string, EventSpec, std::less<>> m_events;
};

class CommandRegistry::Area {
public:
    void add(CommandSpec spec, Handler handler);
    void declareEvent(EventSpec spec);
    const std::string& name() const { return m_area; }

private:
    friend class CommandRegistry;
    Area(CommandRegistry& registry, std::string area, std::vector<std::string> ownNames)
        : m_registry(registry), m_area(std::move(area)), m_ownNames(std::move(ownNames)) {}
    CommandRegistry& m_registry;
    std::string m_area;
    std::vector<std::string> m_ownNames;
};

// {"ok":true,"result":...} or {"ok":false,"error":"...","code":"..."}: the
// answer both front doors send to the page. A failure with a reason adds
// "reason":"area.key", and one with details adds "details":{...}, after the code.
Json toEnvelope(const Result<Json>& result);
std::string toEnvelopeText(const Result<Json>& result);

} // namespace halvern::commands
