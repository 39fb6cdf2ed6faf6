/*
 * Checks, normalises and describes the settings document from one table of field rules. Each rule
 * names a section, a field and a kind. normaliseValue applies a rule to one value, normalisePatch
 * applies the rules to a page's change of one section, and mergeStoredSettings applies them to
 * every stored field laid over the defaults. settingsDocumentType builds the bridge schema from
 * the same table, in settingsSections order, so a field added to the table is both typed and
 * checked. A field with no rule is copied as given when patched or merged.
 */
#include "settings/AppSettings.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <optional>

namespace halvern::settings {

namespace settings_rules {

// The largest whole number the page can hold exactly.
constexpr std::int64_t kLargestExact = 9007199254740991;

// How a field's value is checked. Integer is never refused, only brought into range. Text, Url,
// Flag and Choice refuse a value of the wrong type or content. TextLines and YearCounters refuse a
// wrong shape.
enum class Kind { Text, Url, Flag, Choice, Integer, TextLines, YearCounters };

// Rules are built by position, so a Choice that needs a typeName must spell out placeholders for
// minimum, maximum, fallback and zeroFallsBack first, as the theme and numberingMode rows do.
// minimum, maximum and fallback matter only for Integer fields and year counters.
struct Rule {
    std::string_view section;
    std::string_view field;
    Kind kind;
    std::vector<std::string_view> choices {};
    std::int64_t minimum = 0;
    std::int64_t maximum = kLargestExact;
    std::int64_t fallback = 0;
    // Whether zero (or less) means "not set" and takes the fallback.
    bool zeroFallsBack = false;
    // The name the page's types give a list of choices used elsewhere too.
    std::string_view typeName {};
};

// Built once on first call and kept for the program's life, so findRule can hand out pointers into
// it. Within a section, row order is the field order of the schema from settingsDocumentType.
const std::vector<Rule>& rules()
{
    static const std::vector<Rule> list {
        {"company", "name", Kind::Text},
        {"company", "abn", Kind::Text},
        {"company", "address", Kind::Text},
        {"company", "phone", Kind::Text},
        {"company", "email", Kind::Text},
        {"general", "identityBaseUrl", Kind::Url},
        {"general", "platformApiUrl", Kind::Url},
        {"general", "environment", Kind::Choice, {"development", "staging", "production"}},
        {"general", "syncTransport", Kind::Choice, {"platform", "local-echo"}},
        {"general", "autoSyncOnReconnect", Kind::Flag},
        {"appearance", "theme", Kind::Choice, {"light", "dark", "system"}, 0, 0, 0, false, "ThemeSetting"},
        {"appearance", "density", Kind::Choice, {"comfortable", "compact"}},
        {"offline", "autoSyncIntervalSec", Kind::Integer, {}, 15, kLargestExact, 60},
        // At least 128 MB: a smaller cap could not even hold the workspace's
        // own records. Zero, a negative or a non-number means "not set".
        {"offline", "maxStorageMb", Kind::Integer, {}, 128, kLargestExact, 2048, true},
        {"offline", "syncOnMetered", Kind::Flag},
        {"device", "nameOverride", Kind::Text},
        {"security", "keepSignedIn", Kind::Flag},
        {"security", "rememberDevice", Kind::Flag},
        {"security", "requirePin", Kind::Flag},
        {"security", "lockAfterMinutes", Kind::Integer, {}, 0, kLargestExact, 0},
        {"security", "requirePasswordEveryLaunch", Kind::Flag},
        {"data", "retainFailedSyncDays", Kind::Integer, {}, 1, kLargestExact, 30},
        {"data", "includeLogsInDiagnostics", Kind::Flag},
        {"data", "anonymousTelemetry", Kind::Flag},
        {"ai", "enabled", Kind::Flag},
        {"ai", "provider", Kind::Choice, {"local", "cloud", "hybrid"}},
        {"ai", "localEndpoint", Kind::Url},
        {"ai", "model", Kind::Text},
        {"pilot", "enabled", Kind::Flag},
        {"projects", "types", Kind::TextLines},
        {"projects", "numberingMode", Kind::Choice, {"manual", "sequential", "yearly", "lot", "street"}, 0, 0, 0, false,
            "ProjectNumberingMode"},
        {"projects", "numberingPrefix", Kind::Text},
        {"projects", "numberingSeqLength", Kind::Integer, {}, 1, 10, 6},
        {"projects", "numberingNextSeq", Kind::Integer, {}, 1, kLargestExact, 1},
        {"projects", "numberingYearSeqs", Kind::YearCounters},
        {"projects", "poNumberingMode", Kind::Choice, {"global", "estimate"}},
    };
    return list;
}

// Linear search by section and field. A null result means the field has no rule, and both
// normalisePatch and mergeStoredSettings then copy the value unchanged.
const Rule* findRule(std::string_view section, std::string_view field)
{
    const auto& list = rules();
    auto found = std::find_if(
        list.begin(), list.end(), [&](const Rule& rule) { return rule.section == section && rule.field == field; });
    return found == list.end() ? nullptr : &*found;
}

// Returns a view into the same text, so it is valid only while that text lives. All-blank or empty
// text gives an empty view. Example: " PRJ\r\n" gives "PRJ".
std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A number, or text that holds exactly one ("5", " 42 ", "2.5").
std::optional<double> numericValue(const Json& value)
{
    if (value.is_number()) {
        double number = value.get<double>();
        return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
    }
    if (!value.is_string())
        return std::nullopt;
    auto text = trimmed(value.get_ref<const std::string&>());
    // from_chars takes no leading plus sign, so one is dropped here; a minus sign is read by
    // from_chars itself. Text that is only "+" is empty after the strip and is refused just below.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    double number = 0;
    // The whole text must be consumed: "42" gives 42, while "42x" or "4 2" is refused. Text that
    // from_chars reads as infinity or not-a-number is refused by the isfinite test.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
        return std::nullopt;
    return number;
}

std::int64_t normaliseInteger(const Json& value, const Rule& rule)
{
    auto number = numericValue(value);
    if (!number)
        return rule.fallback;
    // Rounds down before anything else, so 2.9 becomes 2 and -0.5 becomes -1. With zeroFallsBack,
    // maxStorageMb given "0" or "-3" takes its fallback 2048, while "64" is clamped up to the
    // minimum 128.
    double whole = std::floor(*number);
    if (rule.zeroFallsBack && whole <= 0)
        return rule.fallback;
    // Clamping to a maximum of at most kLargestExact keeps the cast within the int64 range, so a
    // huge input such as 1e300 ends at the maximum. Example: autoSyncIntervalSec 5 becomes 15, and
    // numberingSeqLength 12 becomes 10.
    whole = std::clamp(whole, static_cast<double>(rule.minimum), static_cast<double>(rule.maximum));
    return static_cast<std::int64_t>(whole);
}

// A service address: http or https, a host name or address, an optional port
// and path; no user name or password in it, no blanks or control characters.
bool isServiceAddress(std::string_view url)
{
    auto lower = [](std::string_view text) {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return out;
    };
    std::string_view rest;
    if (lower(url.substr(0, 8)) == "https://")
        rest = url.substr(8);
    else if (lower(url.substr(0, 7)) == "http://")
        rest = url.substr(7);
    else
        return false;
    // Tests the whole address, scheme included: any space, control character or DEL refuses it.
    // normaliseValue trims the text first, so only inner blanks reach this test.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f)
            return false;
    }
    // The authority ends at the first slash, question mark or hash. An '@' inside it would carry a
    // user name or password, so it refuses the address.
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return false;
    std::string_view host = authority;
    std::string_view port;
    if (host.front() == '[') {
        auto close = host.find(']');
        if (close == std::string_view::npos || close == 1)
            return false;
        port = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!port.empty() && port.front() != ':')
            return false;
        if (host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
            return false;
    } else {
        // Otherwise the host is everything before the first colon. It may not start with a dot or
        // a hyphen and may hold only ASCII letters, digits, dots and hyphens, so underscores and
        // non-ASCII names are refused.
        auto colon = host.find(':');
        if (colon != std::string_view::npos) {
            port = host.substr(colon);
            host = host.substr(0, colon);
        }
        if (host.empty() || host.front() == '.' || host.front() == '-'
            || host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") != std::string_view::npos)
            return false;
    }
    // The port keeps its leading colon until here. What follows the colon must be all decimal
    // digits with a value from 1 to 65535, so "host:", ":0" and ":70000" are refused.
    if (!port.empty()) {
        port.remove_prefix(1);
        unsigned value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
            return false;
    }
    return true;
}

// Joins the choices with ", " for refusal messages, giving e.g. "light, dark, system".
std::string choiceList(const Rule& rule)
{
    std::string text;
    for (auto choice : rule.choices) {
        if (!text.empty())
            text += ", ";
        text += choice;
    }
    return text;
}

// The normalised value of one field, or the reason it is refused.
Result<Json> normaliseValue(const Rule& rule, const Json& value)
{
    // Refusal messages name the field as section.field, e.g. "appearance.theme".
    auto name = fmt::format("{}.{}", rule.section, rule.field);
    switch (rule.kind) {
    // Text is kept exactly as given, untrimmed; only its type is checked.
    case Kind::Text:
        if (!value.is_string())
            return Error::invalidArgument(fmt::format("{} must be text", name));
        return value;
    case Kind::Url: {
        if (!value.is_string())
            return Error::invalidArgument(fmt::format("{} must be text", name));
        auto url = trimmed(value.get_ref<const std::string&>());
        if (!isServiceAddress(url))
            return Error::invalidArgument(fmt::format(
                "{} must be an http:// or https:// address with a host name, such as https://example.com (got {})", name,
                dumpJson(value)));
        return Json(std::string(url));
    }
    // Only a JSON boolean passes; the text "true" or the number 1 is refused.
    case Kind::Flag:
        if (!value.is_boolean())
            return Error::invalidArgument(fmt::format("{} must be true or false", name));
        return value;
    // Exact, case-sensitive match against the rule's choices, so "Dark" is refused for the theme.
    case Kind::Choice:
        if (value.is_string()
            && std::find(rule.choices.begin(), rule.choices.end(), value.get_ref<const std::string&>())
                != rule.choices.end())
            return value;
        return Error::invalidArgument(
            fmt::format("{} must be one of {} (got {})", name, choiceList(rule), dumpJson(value)));
    // Never refused: a value that holds no number takes the rule's fallback.
    case Kind::Integer:
        return Json(normaliseInteger(value, rule));
    case Kind::TextLines: {
        std::vector<std::string> lines;
        if (value.is_string()) {
            std::string_view text = value.get_ref<const std::string&>();
            std::size_t start = 0;
            // The <= bound also yields the segment after a final newline, so "a\n\nb\n" splits
            // into "a", "", "b" and "". Those blanks are dropped below, leaving ["a", "b"].
            // Trimming also removes the carriage return of \r\n line ends.
            while (start <= text.size()) {
                auto end = text.find('\n', start);
                if (end == std::string_view::npos)
                    end = text.size();
                lines.emplace_back(text.substr(start, end - start));
                start = end + 1;
            }
        } else if (value.is_array()) {
            // A single non-text item refuses the whole list rather than being skipped.
            for (const auto& item : value) {
                if (!item.is_string())
                    return Error::invalidArgument(fmt::format("{} must be a list of text or one entry per line", name));
                lines.push_back(item.get<std::string>());
            }
        } else {
            return Error::invalidArgument(fmt::format("{} must be a list of text or one entry per line", name));
        }
        // Both input shapes end the same way: each entry is trimmed and empty entries are dropped,
        // so the stored list never holds a blank type.
        Json list = Json::array();
        for (const auto& line : lines) {
            auto entry = trimmed(line);
            if (!entry.empty())
                list.push_back(std::string(entry));
        }
        return list;
    }
    case Kind::YearCounters: {
        if (!value.is_object())
            return Error::invalidArgument(fmt::format("{} must map each year to a number", name));
        // Each year's counter uses an Integer rule with minimum 1 and fallback 1; the year keys
        // themselves are not checked. Example: {"2025": "12.7"} becomes {"2025": 12}, and {"2025":
        // 0} is clamped to {"2025": 1}.
        Rule counter {rule.section, rule.field, Kind::Integer, {}, 1, kLargestExact, 1};
        Json counters = Json::object();
        for (const auto& [year, next] : value.items()) {
            // Unlike a plain Integer field, a counter that holds no number refuses the whole map
            // instead of falling back.
            if (!numericValue(next))
                return Error::invalidArgument(fmt::format("{} must map each year to a number", name));
            counters[year] = normaliseInteger(next, counter);
        }
        return counters;
    }
    }
    return value;
}

// Maps a rule to the schema type the bridge shows. A Url is plain text in the type; its address
// check lives only in normaliseValue.
commands::Type fieldType(const Rule& rule)
{
    using commands::Type;
    switch (rule.kind) {
    case Kind::Text:
    case Kind::Url:
        return Type::text();
    case Kind::Flag:
        return Type::boolean();
    case Kind::Choice: {
        auto choices = Type::literal(std::vector<std::string>(rule.choices.begin(), rule.choices.end()));
        // A typeName turns the literal into a named type, so the page's types can refer to that
        // list of choices by name.
        return rule.typeName.empty() ? choices : choices.named(std::string(rule.typeName));
    }
    case Kind::Integer:
        return Type::integer();
    case Kind::TextLines:
        return Type::array(Type::text());
    case Kind::YearCounters:
        return Type::record(Type::integer());
    }
    return Type::any();
}

} // namespace settings_rules

using namespace settings_rules;

// Every section in settingsSections order, each holding its rules' fields in table order, with
// every field marked required. A rule whose section is not listed in settingsSections would be
// left out of the type.
commands::Type settingsDocumentType()
{
    using commands::Type;
    std::vector<Type::Field> sections;
    for (const auto& section : settingsSections()) {
        std::vector<Type::Field> fields;
        for (const auto& rule : rules()) {
            if (rule.section == section)
                fields.push_back(commands::required(std::string(rule.field), fieldType(rule)));
        }
        sections.push_back(commands::required(section, Type::object(std::move(fields))));
    }
    return Type::object(std::move(sections))
        .named("AppSettings", "The application settings document; the core fills in defaults and normalises every value.");
}

commands::Type settingsSectionType()
{
    return commands::Type::literal(settingsSections()).named("SettingsSection");
}

// mergeStoredSettings starts from this document, and only the sections built here survive a merge.
// The URLs and environment come from the build's AppConfig; every other default is fixed here.
AppSettings AppSettings::defaults(const AppConfig& config)
{
    Json document = Json::object();
    document["company"] = Json {{"name", ""}, {"abn", ""}, {"address", ""}, {"phone", ""}, {"email", ""}};
    document["general"] = Json {{"identityBaseUrl", config.identityBaseUrl}, {"platformApiUrl", config.platformApiUrl},
        {"environment", config.environment}, {"syncTransport", "platform"}, {"autoSyncOnReconnect", true}};
    document["appearance"] = Json {{"theme", "dark"}, {"density", "comfortable"}};
    document["offline"] = Json {{"autoSyncIntervalSec", 60}, {"maxStorageMb", 2048}, {"syncOnMetered", false}};
    document["device"] = Json {{"nameOverride", ""}};
    document["security"] = Json {{"keepSignedIn", true}, {"rememberDevice", true}, {"requirePin", false},
        {"lockAfterMinutes", 0}, {"requirePasswordEveryLaunch", false}};
    document["data"] = Json {{"retainFailedSyncDays", 30}, {"includeLogsInDiagnostics", true}, {"anonymousTelemetry", true}};
    document["ai"] = Json {{"enabled", false}, {"provider", "hybrid"}, {"localEndpoint", "http://127.0.0.1:11434"},
        {"model", ""}};
    document["pilot"] = Json {{"enabled", false}};
    document["projects"] = Json {{"types", Json::array({"New Home", "Renovation", "Extension", "Duplex",
                                               "Unit Development", "Commercial", "Maintenance", "Civil", "Other"})},
        {"numberingMode", "manual"}, {"numberingPrefix", "PRJ"}, {"numberingSeqLength", 6}, {"numberingNextSeq", 1},
        {"numberingYearSeqs", Json::object()}, {"poNumberingMode", "global"}};
    return AppSettings(std::move(document));
}

const Json& AppSettings::section(std::string_view name) const
{
    // A missing or non-object section yields this shared static empty object, so callers can
    // always call find on the result.
    static const Json empty = Json::object();
    auto found = m_document.find(std::string(name));
    return found != m_document.end() && found->is_object() ? *found : empty;
}

std::string AppSettings::text(std::string_view section, std::string_view field) const
{
    // The accessors return an empty string, false or 0 when the field is missing or of another
    // type, so a hand-edited document does not throw here.
    const auto& values = this->section(section);
    auto found = values.find(std::string(field));
    return found != values.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool AppSettings::flag(std::string_view section, std::string_view field) const
{
    const auto& values = this->section(section);
    auto found = values.find(std::string(field));
    return found != values.end() && found->is_boolean() && found->get<bool>();
}

std::int64_t AppSettings::integer(std::string_view section, std::string_view field) const
{
    const auto& values = this->section(section);
    auto found = values.find(std::string(field));
    // Read as a double and truncated, so a stored 2.9 reads as 2. Fields that pass through
    // normaliseValue already hold whole numbers.
    return found != values.end() && found->is_number() ? static_cast<std::int64_t>(found->get<double>()) : 0;
}

std::vector<std::string> AppSettings::projectTypes() const
{
    std::vector<std::string> types;
    const auto& values = section("projects");
    auto found = values.find("types");
    if (found != values.end() && found->is_array()) {
        // Entries that are not text are skipped rather than refused.
        for (const auto& type : *found) {
            if (type.is_string())
                types.push_back(type.get<std::string>());
        }
    }
    return types;
}

const std::vector<std::string>& settingsSections()
{
    // The order used for the schema and by checkPageReset; a section missing from this list is
    // refused by normalisePatch.
    static const std::vector<std::string> sections {
        "company", "general", "appearance", "offline", "device", "security", "data", "ai", "pilot", "projects"};
    return sections;
}

bool isSettingsSection(std::string_view name)
{
    const auto& sections = settingsSections();
    return std::find(sections.begin(), sections.end(), name) != sections.end();
}

Result<Json> normalisePatch(std::string_view section, const Json& patch)
{
    if (!isSettingsSection(section))
        return Error::invalidArgument(fmt::format("Unknown settings section \"{}\"", section));
    if (!patch.is_object())
        return Error::invalidArgument("A settings change must be an object of fields");
    // An empty patch yields an empty object. The first refused field refuses the whole patch,
    // returned by HALVERN_TRY, so no partial result is produced.
    Json normalised = Json::object();
    for (const auto& [field, value] : patch.items()) {
        const Rule* rule = findRule(section, field);
        if (!rule) {
            normalised[field] = value;
            continue;
        }
        normalised[field] = HALVERN_TRY(normaliseValue(*rule, value));
    }
    return normalised;
}

AppSettings mergeStoredSettings(const Json& stored, const AppConfig& config)
{
    Json document = AppSettings::defaults(config).document();
    if (stored.is_object()) {
        // Only sections in the defaults are visited, so a stored section the defaults lack is
        // dropped. A stored field with no rule inside a known section is kept.
        for (auto& [section, fields] : document.items()) {
            auto storedSection = stored.find(section);
            if (storedSection == stored.end() || !storedSection->is_object())
                continue;
            for (const auto& [field, value] : storedSection->items()) {
                const Rule* rule = findRule(section, field);
                if (!rule) {
                    fields[field] = value;
                    continue;
                }
                // A value no change could have stored keeps its default.
                if (auto checked = normaliseValue(*rule, value))
                    fields[field] = std::move(checked.value());
            }
        }
    }
    // Runs after the merge, so it also replaces a stored URL that passed normalisation. The domain
    // is matched as a substring anywhere in the URL. An empty domain is skipped because find of an
    // empty string succeeds on every URL.
    if (!config.retiredDomain.empty()) {
        auto defaults = AppSettings::defaults(config);
        auto& general = document["general"];
        for (const char* field : {"identityBaseUrl", "platformApiUrl"}) {
            const auto& url = general[field];
            if (url.is_string() && url.get_ref<const std::string&>().find(config.retiredDomain) != std::string::npos)
                general[field] = defaults.document()["general"][field];
        }
    }
    return AppSettings(std::move(document));
}

} // namespace halvern::settings
