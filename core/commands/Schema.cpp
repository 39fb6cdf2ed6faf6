#include "commands/Schema.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <limits>

namespace halvern::commands {

struct Type::Node {
    Kind kind = Kind::Any;
    std::string name;
    std::string doc;
    std::vector<std::string> values;
    std::vector<Field> fields;
    std::vector<Type> alternatives;
    std::shared_ptr<const Type> element;
    // Items of an array, keys of a record, bytes of a text.
    std::size_t bound = 0;
};

namespace {

std::shared_ptr<Type::Node> make(Type::Kind kind)
{
    auto node = std::make_shared<Type::Node>();
    node->kind = kind;
    return node;
}

} // namespace

Type Type::text(std::size_t maxBytes)
{
    auto node = make(Kind::Text);
    node->bound = maxBytes;
    return Type(std::move(node));
}
Type Type::number() { return Type(make(Kind::Number)); }
Type Type::integer() { return Type(make(Kind::Integer)); }
Type Type::boolean() { return Type(make(Kind::Boolean)); }
Type Type::null() { return Type(make(Kind::Null)); }
Type Type::any() { return Type(make(Kind::Any)); }

Type Type::literal(std::vector<std::string> values)
{
    auto node = make(Kind::Literal);
    node->values = std::move(values);
    return Type(std::move(node));
}

Type Type::array(Type item, std::size_t maxItems)
{
    auto node = make(Kind::Array);
    node->element = std::make_shared<const Type>(std::move(item));
    node->bound = maxItems;
    return Type(std::move(node));
}

Type Type::record(Type value, std::size_t maxItems)
{
    auto node = make(Kind::Record);
    node->element = std::make_shared<const Type>(std::move(value));
    node->bound = maxItems;
    return Type(std::move(node));
}

Type Type::object(std::vector<Field> fields)
{
    auto node = make(Kind::Object);
    node->fields = std::move(fields);
    return Type(std::move(node));
}

Type Type::oneOf(std::vector<Type> alternatives)
{
    auto node = make(Kind::OneOf);
    node->alternatives = std::move(alternatives);
    return Type(std::move(node));
}

Type Type::orNull() const { return oneOf({*this, null()}); }

Type Type::named(std::string name, std::string doc) const
{
    auto node = std::make_shared<Node>(*m_node);
    node->name = std::move(name);
    node->doc = std::move(doc);
    return Type(std::move(node));
}

Type::Kind Type::kind() const { return m_node->kind; }
const std::string& Type::name() const { return m_node->name; }
const std::string& Type::doc() const { return m_node->doc; }
const std::vector<std::string>& Type::values() const { return m_node->values; }
const std::vector<Type::Field>& Type::fields() const { return m_node->fields; }
const std::vector<Type>& Type::alternatives() const { return m_node->alternatives; }

const Type& Type::element() const
{
    assert(m_node->element && "only arrays and records have an element type");
    return *m_node->element;
}

std::size_t Type::bound() const { return m_node->bound; }

bool Type::allowsNull() const
{
    switch (kind()) {
    case Kind::Null:
    case Kind::Any:
        return true;
    case Kind::OneOf:
        return std::any_of(alternatives().begin(), alternatives().end(),
            [](const Type& alternative) { return alternative.allowsNull(); });
    default:
        return false;
    }
}

namespace {

// A whole number that converts to std::int64_t without loss: what the
// handlers read with get<std::int64_t>() (a double beyond the range would
// make that conversion undefined).
bool wholeNumber(const Json& value)
{
    if (value.is_number_integer())
        return !value.is_number_unsigned()
            || value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!value.is_number_float())
        return false;
    double number = value.get<double>();
    return std::isfinite(number) && std::floor(number) == number && number >= -9223372036854775808.0
        && number < 9223372036854775808.0;
}

std::string shortKey(const std::string& key)
{
    return key.size() <= 64 ? key : key.substr(0, 64) + "…";
}

// Walks a value and its type together; `path` is where the walk is.
class Checker {
public:
    explicit Checker(Type::Bounds bounds) : m_bounds(bounds) {}

    std::optional<Type::Mismatch> check(const Type& type, const Json& value)
    {
        switch (type.kind()) {
        case Type::Kind::Text:
            if (!value.is_string())
                return expected(type);
            if (enforced() && value.get_ref<const std::string&>().size() > type.bound())
                return mismatch(fmt::format("expected text of at most {} bytes", type.bound()));
            return std::nullopt;
        case Type::Kind::Number:
            return fits(value.is_number(), type);
        case Type::Kind::Integer:
            return fits(wholeNumber(value), type);
        case Type::Kind::Boolean:
            return fits(value.is_boolean(), type);
        case Type::Kind::Null:
            return fits(value.is_null(), type);
        case Type::Kind::Any:
            return std::nullopt;
        case Type::Kind::Literal:
            if (value.is_string()
                && std::find(type.values().begin(), type.values().end(), value.get_ref<const std::string&>())
                    != type.values().end())
                return std::nullopt;
            return expected(type);
        case Type::Kind::Array:
            if (!value.is_array())
                return expected(type);
            if (enforced() && value.size() > type.bound())
                return mismatch(fmt::format("expected an array of at most {} items", type.bound()));
            for (std::size_t i = 0; i < value.size(); ++i) {
                auto mark = enter(fmt::format("[{}]", i));
                if (auto found = check(type.element(), value[i]))
                    return found;
                leave(mark);
            }
            return std::nullopt;
        case Type::Kind::Record:
            if (!value.is_object())
                return expected(type);
            if (enforced() && value.size() > type.bound())
                return mismatch(fmt::format("expected an object of at most {} keys", type.bound()));
            for (const auto& [key, item] : value.items()) {
                auto mark = enter(m_path.empty() ? shortKey(key) : "." + shortKey(key));
                if (auto found = check(type.element(), item))
                    return found;
                leave(mark);
            }
            return std::nullopt;
        case Type::Kind::Object:
            if (!value.is_object())
                return expected(type);
            // Every field, whatever comes before it: a handler reads them all.
            for (const auto& field : type.fields()) {
                auto mark = enter(m_path.empty() ? field.name : "." + field.name);
                auto found = value.find(field.name);
                bool nullNotAllowed = found != value.end() && found->is_null() && !field.type.allowsNull();
                if (found == value.end() || (nullNotAllowed && !field.optional)) {
                    if (!field.optional)
                        return mismatch("missing required " + field.type.describe());
                } else if (nullNotAllowed) {
                    return mismatch(fmt::format("expected {}, not null (leave the field out instead)",
                        field.type.describe()));
                } else if (auto mismatched = check(field.type, *found)) {
                    return mismatched;
                }
                leave(mark);
            }
            return std::nullopt;
        case Type::Kind::OneOf: {
            // The alternative that got furthest into the value explains best
            // what is wrong; with none past the outermost kind, all are named.
            std::optional<Type::Mismatch> deepest;
            auto mark = m_path.size();
            for (const auto& alternative : type.alternatives()) {
                auto found = check(alternative, value);
                leave(mark);
                if (!found)
                    return std::nullopt;
                if (found->path.size() > m_path.size() && (!deepest || found->path.size() > deepest->path.size()))
                    deepest = std::move(found);
            }
            if (deepest)
                return deepest;
            return expected(type);
        }
        }
        return expected(type);
    }

private:
    bool enforced() const { return m_bounds == Type::Bounds::Enforced; }
    std::size_t enter(const std::string& step)
    {
        auto mark = m_path.size();
        m_path += step;
        return mark;
    }
    void leave(std::size_t mark) { m_path.resize(mark); }
    Type::Mismatch mismatch(std::string problem) const { return Type::Mismatch {m_path, std::move(problem)}; }
    Type::Mismatch expected(const Type& type) const { return mismatch("expected " + type.describe()); }
    std::optional<Type::Mismatch> fits(bool fitting, const Type& type) const
    {
        if (fitting)
            return std::nullopt;
        return expected(type);
    }

    Type::Bounds m_bounds;
    std::string m_path;
};

} // namespace

std::optional<Type::Mismatch> Type::check(const Json& value, Bounds bounds) const
{
    return Checker(bounds).check(*this, value);
}

std::string Type::describe() const
{
    switch (kind()) {
    case Kind::Text:
        return "text";
    case Kind::Number:
        return "a number";
    case Kind::Integer:
        return "a whole number";
    case Kind::Boolean:
        return "a boolean";
    case Kind::Null:
        return "null";
    case Kind::Any:
        return "a value";
    case Kind::Literal:
        return fmt::format("one of {}", fmt::join(values(), ", "));
    case Kind::Array:
        return "an array";
    case Kind::Record:
    case Kind::Object:
        return "an object";
    case Kind::OneOf: {
        std::vector<std::string> parts;
        for (const auto& alternative : alternatives())
            parts.push_back(alternative.describe());
        return fmt::format("{}", fmt::join(parts, " or "));
    }
    }
    return "a value";
}

namespace {

const char* kindKey(Type::Kind kind)
{
    switch (kind) {
    case Type::Kind::Text:
        return "text";
    case Type::Kind::Number:
        return "number";
    case Type::Kind::Integer:
        return "integer";
    case Type::Kind::Boolean:
        return "boolean";
    case Type::Kind::Null:
        return "null";
    case Type::Kind::Any:
        return "any";
    case Type::Kind::Literal:
        return "literal";
    case Type::Kind::Array:
        return "array";
    case Type::Kind::Record:
        return "record";
    case Type::Kind::Object:
        return "object";
    case Type::Kind::OneOf:
        return "oneOf";
    }
    return "any";
}

} // namespace

Json Type::toManifest(Json& definitions) const
{
    if (!name().empty()) {
        if (!definitions.contains(name())) {
            // Reserve the name first: a type that refers to itself stops here.
            definitions[name()] = nullptr;
            Json definition = Type(m_node).named("").toManifest(definitions);
            if (!doc().empty())
                definition["doc"] = doc();
            definitions[name()] = std::move(definition);
        }
        return Json {{"ref", name()}};
    }
    Json out {{"kind", kindKey(kind())}};
    switch (kind()) {
    case Kind::Literal:
        out["values"] = values();
        break;
    case Kind::Text:
        out["maxBytes"] = bound();
        break;
    case Kind::Array:
    case Kind::Record:
        out["of"] = element().toManifest(definitions);
        out["maxItems"] = bound();
        break;
    case Kind::Object: {
        Json list = Json::array();
        for (const auto& field : fields()) {
            Json entry {{"name", field.name}, {"type", field.type.toManifest(definitions)}};
            if (field.optional)
                entry["optional"] = true;
            if (!field.doc.empty())
                entry["doc"] = field.doc;
            list.push_back(std::move(entry));
        }
        out["fields"] = std::move(list);
        break;
    }
    case Kind::OneOf: {
        Json list = Json::array();
        for (const auto& alternative : alternatives())
            list.push_back(alternative.toManifest(definitions));
        out["of"] = std::move(list);
        break;
    }
    default:
        break;
    }
    return out;
}

// ---------------------------------------------------------------------------
// TypeScript

namespace {

bool isIdentifier(std::string_view text)
{
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front())))
        return false;
    return std::all_of(text.begin(), text.end(),
        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; });
}

std::string tsQuoted(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

std::string key(std::string_view text) { return isIdentifier(text) ? std::string(text) : tsQuoted(text); }

std::string comment(const std::string& doc, std::string_view indent)
{
    if (doc.empty())
        return {};
    std::string safe = doc;
    for (std::size_t at = safe.find("*/"); at != std::string::npos; at = safe.find("*/", at))
        safe.replace(at, 2, "*\\/");
    return fmt::format("{}/** {} */\n", indent, safe);
}

std::string tsType(const Json& type, int indent);

// The most items (keys) the core takes in an argument.
std::string boundComment(const Json& type)
{
    if (!type.contains("maxItems"))
        return {};
    return fmt::format(" /* at most {} */", type["maxItems"].get<std::size_t>());
}

std::string tsObject(const Json& fields, int indent)
{
    if (fields.empty())
        return "Record<string, never>";
    std::string pad(static_cast<std::size_t>(indent + 2), ' ');
    std::string out = "{\n";
    for (const auto& field : fields) {
        out += comment(field.value("doc", ""), pad);
        out += fmt::format("{}{}{}: {};\n", pad, key(field["name"].get<std::string>()),
            field.value("optional", false) ? "?" : "", tsType(field["type"], indent + 2));
    }
    return out + std::string(static_cast<std::size_t>(indent), ' ') + "}";
}

std::string tsType(const Json& type, int indent)
{
    if (type.contains("ref"))
        return type["ref"].get<std::string>();
    auto kind = type["kind"].get<std::string>();
    if (kind == "text")
        return "string";
    if (kind == "number" || kind == "integer")
        return "number";
    if (kind == "boolean")
        return "boolean";
    if (kind == "null")
        return "null";
    if (kind == "any")
        return "unknown";
    if (kind == "literal") {
        std::vector<std::string> parts;
        for (const auto& value : type["values"])
            parts.push_back(tsQuoted(value.get<std::string>()));
        return parts.empty() ? "never" : fmt::format("{}", fmt::join(parts, " | "));
    }
    if (kind == "array") {
        auto item = tsType(type["of"], indent);
        bool simple = isIdentifier(item) || (item.starts_with("Record<") && item.ends_with(">"));
        return (simple ? item + "[]" : "Array<" + item + ">") + boundComment(type);
    }
    if (kind == "record")
        return "Record<string, " + tsType(type["of"], indent) + ">" + boundComment(type);
    if (kind == "object")
        return tsObject(type["fields"], indent);
    if (kind == "oneOf") {
        std::vector<std::string> parts;
        for (const auto& alternative : type["of"])
            parts.push_back(tsType(alternative, indent));
        return fmt::format("{}", fmt::join(parts, " | "));
    }
    return "unknown";
}

} // namespace

std::string manifestToTypeScript(const Json& manifest)
{
    std::string out = "// The bridge contract, generated from the core's declarations by\n"
                      "// `halvern describe --typescript`. Do not edit: change the declaration in\n"
                      "// the core and run scripts/generate-bridge.sh.\n\n";
    for (const auto& [name, definition] : manifest["types"].items()) {
        out += comment(definition.value("doc", ""), "");
        if (definition.value("kind", "") == "object" && !definition["fields"].empty())
            out += fmt::format("export interface {} {}\n\n", name, tsObject(definition["fields"], 0));
        else
            out += fmt::format("export type {} = {};\n\n", name, tsType(definition, 0));
    }

    out += "/** Every command: its arguments and its result. */\nexport interface CommandMap {\n";
    for (const auto& command : manifest["commands"]) {
        out += comment(command.value("doc", ""), "  ");
        out += fmt::format("  {}: {{\n    args: {};\n    result: {};\n  }};\n", tsQuoted(command["name"].get<std::string>()),
            tsType(command["args"], 4), tsType(command["result"], 4));
    }
    out += "}\n\n";

    std::vector<std::string> page;
    for (const auto& command : manifest["commands"]) {
        const auto& callers = command["callers"];
        if (std::find(callers.begin(), callers.end(), "page") != callers.end())
            page.push_back("  " + tsQuoted(command["name"].get<std::string>()) + ",\n");
    }
    out += "/** The commands the page may call; the core refuses every other one. */\n";
    out += "export const PAGE_COMMANDS = [\n" + fmt::format("{}", fmt::join(page, "")) + "] as const;\n\n";
    out += "export type PageCommandName = (typeof PAGE_COMMANDS)[number];\n\n";

    out += "/** Every event the core publishes to the page, with its payload. */\nexport interface EventMap {\n";
    for (const auto& event : manifest["events"]) {
        out += comment(event.value("doc", ""), "  ");
        out += fmt::format("  {}: {};\n", tsQuoted(event["name"].get<std::string>()), tsType(event["payload"], 2));
    }
    out += "}\n";
    return out;
}

} // namespace halvern::commands
