// libFuzzer target over the first checks every message from the page passes:
// the bounded JSON reader, then the argument check against the command's
// declared types. Its input is a bridge message ({"name", "args"}).
//
// Properties, each a crash when broken (AddressSanitizer and
// UndefinedBehaviorSanitizer watch the rest):
// - a text the reader accepts is nested no deeper than its limit;
// - arguments the check accepts can be read the way a handler reads them,
//   every field as its declared type, without an exception or undefined
//   behaviour (a whole number converts to 64 bits, a text is a text …).
//
// The commands are a built-in set shaped like the application's, or every
// command of the application when HALVERN_FUZZ_MANIFEST names the output of
// `halvern describe` (tests/fuzz/run-fuzz.sh passes it).
#include "base/BoundedJson.h"
#include "commands/CommandRegistry.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace halvern;
using namespace halvern::commands;

namespace {

[[noreturn]] void broken(const char* what)
{
    // Aborting makes libFuzzer record the input as a crash and keep it.
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

// Reads the value as a handler trusting the check would.
void readAs(const Type& type, const Json& value)
{
    switch (type.kind()) {
    case Type::Kind::Text:
    case Type::Kind::Literal:
        (void)value.get_ref<const std::string&>().size();
        break;
    case Type::Kind::Number:
        (void)value.get<double>();
        break;
    case Type::Kind::Integer: {
        // `volatile` keeps the conversion from being optimised away, so a whole number that does
        // not fit 64 bits still fails here.
        volatile std::int64_t number = value.get<std::int64_t>();
        (void)number;
        break;
    }
    case Type::Kind::Boolean:
        (void)value.get<bool>();
        break;
    case Type::Kind::Null:
        if (!value.is_null())
            broken("null expected");
        break;
    case Type::Kind::Any:
        break;
    // Both kinds iterate the values; on a JSON object, iteration yields the field values, so each
    // is read as the element type.
    case Type::Kind::Array:
    case Type::Kind::Record:
        for (const auto& item : value)
            readAs(type.element(), item);
        break;
    case Type::Kind::Object:
        // Only declared fields are read; extra fields in the value are not looked at.
        for (const auto& field : type.fields()) {
            auto found = value.find(field.name);
            if (found == value.end()) {
                if (!field.optional)
                    broken("a required field is missing");
                continue;
            }
            readAs(field.type, *found);
        }
        break;
    case Type::Kind::OneOf:
        // The first alternative that accepts the value, with size bounds ignored, decides how it
        // is read, so a value the check accepted must fit at least one.
        for (const auto& alternative : type.alternatives()) {
            if (alternative.accepts(value, Type::Bounds::Ignored)) {
                readAs(alternative, value);
                return;
            }
        }
        broken("no alternative fits");
    }
}

// Iterates with its own stack so very deep input cannot overflow the call stack. A scalar is depth
// 0 and `[]` is 1; for `[[1]]`, the outer array gives 1, the inner gives 2, and the scalar 1 adds
// nothing, so the result is 2.
std::size_t depthOf(const Json& value)
{
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> pending {{&value, 0}};
    while (!pending.empty()) {
        auto [at, depth] = pending.back();
        pending.pop_back();
        if (!at->is_structured())
            continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& item : *at)
            pending.emplace_back(&item, depth + 1);
    }
    return deepest;
}

Type fromManifest(const Json& type, const Json& definitions)
{
    // A "ref" names an entry in `definitions`, resolved recursively; `at` throws if the name is
    // missing.
    if (type.contains("ref"))
        return fromManifest(definitions.at(type["ref"].get<std::string>()), definitions);
    auto kind = type.at("kind").get<std::string>();
    // A bound the manifest leaves out falls back to the type's default.
    auto bound = [&](const char* key, std::size_t fallback) { return type.value(key, fallback); };
    if (kind == "text")
        return Type::text(bound("maxBytes", Type::kDefaultMaxTextBytes));
    if (kind == "number")
        return Type::number();
    if (kind == "integer")
        return Type::integer();
    if (kind == "boolean")
        return Type::boolean();
    if (kind == "null")
        return Type::null();
    if (kind == "literal")
        return Type::literal(type.at("values").get<std::vector<std::string>>());
    if (kind == "array")
        return Type::array(fromManifest(type.at("of"), definitions), bound("maxItems", Type::kDefaultMaxItems));
    if (kind == "record")
        return Type::record(fromManifest(type.at("of"), definitions), bound("maxItems", Type::kDefaultMaxItems));
    if (kind == "object") {
        std::vector<Type::Field> fields;
        for (const auto& field : type.at("fields"))
            fields.push_back({field.at("name").get<std::string>(), fromManifest(field.at("type"), definitions),
                field.value("optional", false)});
        return Type::object(std::move(fields));
    }
    if (kind == "oneOf") {
        std::vector<Type> alternatives;
        for (const auto& alternative : type.at("of"))
            alternatives.push_back(fromManifest(alternative, definitions));
        return Type::oneOf(std::move(alternatives));
    }
    // A kind not matched above becomes a type that accepts anything.
    return Type::any();
}

Handler none()
{
    // The handler is never run here; only the argument check is exercised.
    return [](const Json&) -> Task<Result<Json>> { co_return Json(nullptr); };
}

CommandRegistry makeRegistry()
{
    CommandRegistry registry;
    // The file is parsed without exceptions, so unreadable or invalid JSON gives a discarded value
    // and falls through to the built-in set.
    if (const char* path = std::getenv("HALVERN_FUZZ_MANIFEST")) {
        std::ifstream in(path);
        Json manifest = Json::parse(in, nullptr, false);
        if (manifest.is_object() && manifest.contains("commands")) {
            for (const auto& command : manifest["commands"])
                registry.add(CommandSpec {command["name"].get<std::string>(), fromManifest(command["args"], manifest["types"])},
                    none());
            return registry;
        }
        std::fprintf(stderr, "HALVERN_FUZZ_MANIFEST is not a manifest; using the built-in commands\n");
    }
    // The built-in commands cover each type kind: literals, bounded text and arrays, records,
    // nullable text, integers, numbers, booleans, nested objects and a oneOf.
    auto status = Type::literal({"PENDING", "SYNCING", "FAILED", "CONFLICT", "DONE"});
    auto entity = Type::object({optional("id", Type::text()), optional("name", Type::text(200)),
        required("entityType", Type::literal({"RFI", "PURCHASE_ORDER", "VARIATION"})),
        optional("projectId", Type::text().orNull()), optional("data", Type::record(Type::any(), 64)),
        optional("tags", Type::array(Type::text(32), 16)), optional("amountCents", Type::integer()),
        optional("rate", Type::number()), optional("signed", Type::boolean())});
    registry.add(CommandSpec {"workspace.saveEntity", Type::object({required("entity", entity)})}, none());
    registry.add(CommandSpec {"sync.queue",
                     Type::object({optional("statuses", Type::array(status, 5)), optional("search", Type::text()),
                         optional("limit", Type::integer()), optional("cursor", Type::text().orNull())})},
        none());
    registry.add(CommandSpec {"onboarding.addTeam",
                     Type::object({required("workers", Type::array(Type::object({required("name", Type::text()),
                                                                       optional("trade", Type::text())})))})},
        none());
    registry.add(CommandSpec {"settings.setSection",
                     Type::object({required("section", Type::literal({"general", "sync"})),
                         required("patch", Type::record(Type::oneOf({Type::integer(), Type::text(), Type::null(),
                                                            Type::array(Type::integer(), 4)})))})},
        none());
    return registry;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built once per process, since libFuzzer calls this function for every input.
    static const CommandRegistry registry = makeRegistry();
    static const std::vector<std::string> names = registry.names();

    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The message is read with a 1 MiB size limit and the shared depth limit, and depthOf then
    // verifies the depth limit independently.
    auto message = parseJsonBounded(text, JsonLimits {1024 * 1024, kMaxJsonDepth});
    if (!message)
        return 0;
    if (depthOf(*message) > kMaxJsonDepth)
        broken("the reader let through a text nested beyond its limit");
    // The depth counter on a tighter limit, from the input's length.
    std::size_t tight = size % 8 + 1;
    if (auto again = parseJsonBounded(text, JsonLimits {size, tight}); again && depthOf(*again) > tight)
        broken("the reader let through a text nested beyond a tight limit");

    if (!message->is_object())
        return 0;
    std::string name = message->contains("name") && (*message)["name"].is_string()
        ? (*message)["name"].get<std::string>()
        : std::string();
    // A missing or unknown name maps by hash to a registered command, so every input reaches some
    // command's argument check.
    if (!registry.contains(name))
        name = names[std::hash<std::string> {}(name) % names.size()];
    // Missing or null arguments are treated as an empty object.
    Json args = message->contains("args") ? (*message)["args"] : Json::object();
    if (args.is_null())
        args = Json::object();
    if (!registry.checkArguments(name, args))
        return 0;
    // Only arguments the check accepted are read, so any failure in `readAs` is a gap in the
    // check.
    readAs(registry.find(name)->args, args);
    return 0;
}
