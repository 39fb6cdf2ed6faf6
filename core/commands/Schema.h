#pragma once

#include "base/Json.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::commands {

// The shapes that cross the bridge (command arguments and results, event
// payloads), described once in C++. The registry checks arguments against
// them, `halvern describe` prints them, and the page's TypeScript types are
// generated from them, so the two sides cannot drift apart.
//
//     Type::object({required("email", Type::text()), optional("name", Type::text())})
//     Type::literal({"trusted", "restricted"}).named("DeviceTrust")
//
// Everything that comes from outside is bounded: a text has at most
// `maxBytes` bytes, an array at most `maxItems` items and a record at most
// `maxItems` keys (defaults below, larger where a command declares it).
class Type {
public:
    enum class Kind { Text, Number, Integer, Boolean, Null, Any, Literal, Array, Record, Object, OneOf };

    // Bounds of the values a caller may send where a declaration names none.
    static constexpr std::size_t kDefaultMaxItems = 200;
    static constexpr std::size_t kDefaultMaxTextBytes = 64 * 1024;

    struct Field;
    // Why a value does not have a type: where (`filter.statuses[3]`, empty
    // for the value itself) and what was expected there.
    struct Mismatch {
        std::string path;
        std::string problem;
    };
    // Arguments are checked with their bounds; the core's own answers only
    // for their shape (a page of results is as long as its limit says).
    enum class Bounds { Enforced, Ignored };

    static Type text(std::size_t maxBytes = kDefaultMaxTextBytes);
    static Type number();
    static Type integer();
    static Type boolean();
    static Type null();
    static Type any();
    // One of the given texts (a TypeScript union of string literals).
    static Type literal(std::vector<std::string> values);
    static Type array(Type item, std::size_t maxItems = kDefaultMaxItems);
    // An object whose keys are free text, every value of one type.
    static Type record(Type value, std::size_t maxItems = kDefaultMaxItems);
    static Type object(std::vector<Field> fields);
    static Type oneOf(std::vector<Type> alternatives);

    // This type or null.
    Type orNull() const;
    // Gives the type a name: the generated TypeScript declares it once and
    // refers to it by name everywhere else.
    Type named(std::string name, std::string doc = {}) const;

    Kind kind() const;
    const std::string& name() const;
    const std::string& doc() const;
    const std::vector<std::string>& values() const;
    const std::vector<Field>& fields() const;
    const std::vector<Type>& alternatives() const;
    // The item type of an array, the value type of a record.
    const Type& element() const;
    // The most items of an array, keys of a record, bytes of a text (0 for
    // the other kinds).
    std::size_t bound() const;
    // Whether null is a value of this type (null, any, or a choice with null).
    bool allowsNull() const;

    // Checks the whole value, at every depth: every field of every object
    // (a missing optional field does not end the check), every item. An
    // optional field sent as null is refused unless its type allows null.
    std::optional<Mismatch> check(const Json& value, Bounds bounds = Bounds::Enforced) const;
    bool accepts(const Json& value, Bounds bounds = Bounds::Enforced) const { return !check(value, bounds); }
    // "text", "a number", "one of a, b", … for messages.
    std::string describe() const;
    // The manifest form: {"kind":…, …}; named types as {"ref":name}, with
    // their definitions collected into `definitions`.
    Json toManifest(Json& definitions) const;

    // The description itself; defined where it is built.
    struct Node;

private:
    explicit Type(std::shared_ptr<const Node> node) : m_node(std::move(node)) {}
    std::shared_ptr<const Node> m_node;
};

struct Type::Field {
    std::string name;
    Type type;
    bool optional = false;
    std::string doc;
};

inline Type::Field required(std::string name, Type type, std::string doc = {})
{
    return {std::move(name), std::move(type), false, std::move(doc)};
}
inline Type::Field optional(std::string name, Type type, std::string doc = {})
{
    return {std::move(name), std::move(type), true, std::move(doc)};
}

// The TypeScript declarations of a manifest (see CommandRegistry::manifest):
// every named type, the command map, the page's command list and the event
// map, as the module ui/src/bridge/generated/contract.ts holds them.
std::string manifestToTypeScript(const Json& manifest);

} // namespace halvern::commands
