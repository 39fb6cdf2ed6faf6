/*
 * Builds the catalogue of entity types and named value lists from two embedded JSON texts, checks
 * them, and serves lookups and a JSON form. Catalogue::parse reads the vocabularies first so that
 * fields and status lists naming a list by key can copy its values; any malformed part, and any
 * key listed twice, returns a "Catalogue data" error naming the entry or list at fault. Lookups go
 * through maps from key to index into the vectors. catalogue() parses once on first call and
 * aborts the process if the data is bad, and toJson builds its result once and keeps it.
 */
#include "catalogue/Catalogue.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>

namespace halvern::catalogue {

// Defined in the source generated from data/*.json.
std::string_view embedded_entries();
std::string_view embedded_vocabularies();

std::string_view embeddedEntriesJson() { return embedded_entries(); }
std::string_view embeddedVocabulariesJson() { return embedded_vocabularies(); }

namespace {

// Linear scan comparing the string member selected by the pointer-to-member; on duplicates the
// first match wins, and the pointer refers into the vector itself.
template <typename T>
const T* findBy(const std::vector<T>& items, std::string_view name, std::string T::*member)
{
    auto found = std::find_if(items.begin(), items.end(), [&](const T& item) { return item.*member == name; });
    return found == items.end() ? nullptr : &*found;
}

// A value shown on screen: the stored value with its underscores as blanks.
std::string shownAs(std::string value)
{
    // "in_progress" is shown as "in progress".
    std::replace(value.begin(), value.end(), '_', ' ');
    return value;
}

Error fault(std::string_view where, std::string_view what)
{
    // Every data fault is a failed error whose message leads with "Catalogue data:" and the list
    // key or entry type at fault.
    return Error::failed(fmt::format("Catalogue data: {}: {}", where, what));
}

// A missing key and a value that is not text give the same error.
Result<std::string> text(const Json& object, const char* key, std::string_view where)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return fault(where, fmt::format("\"{}\" must be text", key));
    return found->get<std::string>();
}

// Unlike text(), a value of the wrong type counts as absent instead of failing.
std::optional<std::string> optionalText(const Json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// Absent or non-boolean values count as false.
bool flag(const Json& object, const char* key)
{
    auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// One non-text item refuses the whole list; an empty list is accepted.
Result<std::vector<std::string>> texts(const Json& object, const char* key, std::string_view where)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_array())
        return fault(where, fmt::format("\"{}\" must be a list of text", key));
    std::vector<std::string> values;
    for (const auto& item : *found) {
        if (!item.is_string())
            return fault(where, fmt::format("\"{}\" must be a list of text", key));
        values.push_back(item.get<std::string>());
    }
    return values;
}

// Errors after the key is read name the list by its key.
Result<Vocabulary> parseVocabulary(const Json& item)
{
    if (!item.is_object())
        return fault("vocabularies", "every list must be an object");
    Vocabulary vocabulary;
    vocabulary.key = HALVERN_TRY(text(item, "key", "vocabularies"));
    auto values = HALVERN_TRY(texts(item, "values", vocabulary.key));
    std::vector<std::string> labels;
    if (item.contains("labels")) {
        labels = HALVERN_TRY(texts(item, "labels", vocabulary.key));
        // Labels pair with values by position, so values ["open", "closed"] with labels ["Open"]
        // are refused.
        if (labels.size() != values.size())
            return fault(vocabulary.key, "\"labels\" must have one label per value");
    }
    for (std::size_t i = 0; i < values.size(); ++i)
        vocabulary.values.push_back({values[i], labels.empty() ? shownAs(values[i]) : labels[i]});
    return vocabulary;
}

} // namespace

bool WorkflowAction::allowsFrom(std::string_view status) const
{
    return std::find(from.begin(), from.end(), status) != from.end();
}

const FieldDef* EntityConfig::field(std::string_view key) const { return findBy(fields, key, &FieldDef::key); }

const WorkflowAction* EntityConfig::action(std::string_view name) const
{
    return findBy(workflow, name, &WorkflowAction::action);
}

const SignatureAction* EntityConfig::signature(std::string_view role) const
{
    return findBy(signable, role, &SignatureAction::role);
}

Json EntityConfig::toJson() const
{
    Json fieldList = Json::array();
    for (const auto& f : fields) {
        Json item {{"key", f.key}, {"label", f.label}, {"type", f.type}};
        // Options go out only for select fields, even when another field type carried them in the
        // data.
        if (f.type == "select")
            item["options"] = f.options;
        // Optional flags are written only when set, so on the page an absent key means false, as
        // flag() reads it in parse.
        if (f.required)
            item["required"] = true;
        fieldList.push_back(std::move(item));
    }
    Json columnList = Json::array();
    for (const auto& c : columns)
        columnList.push_back(Json {{"key", c.key}, {"label", c.label}});
    Json out {{"type", type}, {"title", title}, {"addLabel", addLabel}, {"fields", std::move(fieldList)},
        {"columns", std::move(columnList)}};
    if (hasFile)
        out["hasFile"] = true;
    if (hasVersions)
        out["hasVersions"] = true;
    if (!workflow.empty()) {
        Json actions = Json::array();
        for (const auto& w : workflow) {
            Json item {{"action", w.action}, {"label", w.label}, {"from", w.from}, {"to", w.to}};
            if (!w.set.empty())
                item["set"] = w.set;
            if (w.perm)
                item["perm"] = *w.perm;
            if (w.hook)
                item["hook"] = *w.hook;
            if (w.hookBefore)
                item["hookBefore"] = true;
            actions.push_back(std::move(item));
        }
        out["workflow"] = std::move(actions);
    }
    if (hasMarkup)
        out["hasMarkup"] = true;
    if (!signable.empty()) {
        Json roles = Json::array();
        for (const auto& s : signable) {
            Json item {{"role", s.role}, {"label", s.label}};
            if (s.perm)
                item["perm"] = *s.perm;
            roles.push_back(std::move(item));
        }
        out["signable"] = std::move(roles);
    }
    if (immutableWhenSigned)
        out["immutableWhenSigned"] = true;
    if (deriveName)
        out["deriveName"] = *deriveName;
    if (!defaults.empty())
        out["defaults"] = defaults;
    return out;
}

bool Vocabulary::contains(std::string_view value) const
{
    return std::any_of(values.begin(), values.end(), [&](const VocabularyValue& v) { return v.value == value; });
}

Json Vocabulary::toJson() const
{
    Json list = Json::array();
    for (const auto& v : values)
        list.push_back(Json {{"value", v.value}, {"label", v.label}});
    return Json {{"key", key}, {"values", std::move(list)}};
}

bool isTransitionHook(std::string_view name)
{
    return std::find(TRANSITION_HOOK_NAMES.begin(), TRANSITION_HOOK_NAMES.end(), name) != TRANSITION_HOOK_NAMES.end();
}

Result<Catalogue> Catalogue::parse(std::string_view entriesJson, std::string_view vocabulariesJson)
{
    Catalogue result;
    // With exceptions off, malformed JSON yields a discarded value rather than throwing.
    auto vocabularies = Json::parse(vocabulariesJson, nullptr, false);
    if (vocabularies.is_discarded() || !vocabularies.is_array())
        return fault("vocabularies", "not a JSON list");
    for (const auto& item : vocabularies) {
        auto vocabulary = HALVERN_TRY(parseVocabulary(item));
        // emplace leaves an existing key alone and reports false, which refuses a repeated key;
        // the index recorded is the position push_back is about to fill.
        if (!result.m_vocabularyIndex.emplace(vocabulary.key, result.m_vocabularies.size()).second)
            return fault(vocabulary.key, "listed twice");
        result.m_vocabularies.push_back(std::move(vocabulary));
    }
    // Every vocabulary is already loaded, so an entry may name any list regardless of its place in
    // the file.
    auto valuesOf = [&result](const std::string& key) -> const Vocabulary* { return result.vocabulary(key); };

    auto entries = Json::parse(entriesJson, nullptr, false);
    if (entries.is_discarded() || !entries.is_array())
        return fault("entries", "not a JSON list");
    for (const auto& item : entries) {
        if (!item.is_object())
            return fault("entries", "every entry must be an object");
        EntityConfig entry;
        entry.type = HALVERN_TRY(text(item, "type", "entries"));
        // Names this entry in every fault raised while reading the rest of it.
        const std::string& where = entry.type;
        entry.title = HALVERN_TRY(text(item, "title", where));
        entry.addLabel = HALVERN_TRY(text(item, "addLabel", where));
        if (!item.contains("fields") || !item["fields"].is_array())
            return fault(where, "\"fields\" must be a list");
        for (const auto& f : item["fields"]) {
            FieldDef field;
            field.key = HALVERN_TRY(text(f, "key", where));
            field.label = HALVERN_TRY(text(f, "label", where));
            field.type = HALVERN_TRY(text(f, "type", where));
            field.required = flag(f, "required");
            field.optionsList = optionalText(f, "optionsList");
            // A named list wins over inline options; only its values are copied, not its labels.
            if (field.optionsList) {
                const auto* list = valuesOf(*field.optionsList);
                if (!list)
                    return fault(where, fmt::format("field \"{}\" names the unknown list {}", field.key, *field.optionsList));
                for (const auto& v : list->values)
                    field.options.push_back(v.value);
            } else if (f.contains("options")) {
                field.options = HALVERN_TRY(texts(f, "options", where));
            }
            // A select needs at least one option, whether from a named list or inline.
            if (field.type == "select" && field.options.empty())
                return fault(where, fmt::format("select \"{}\" has no options", field.key));
            entry.fields.push_back(std::move(field));
        }
        if (!item.contains("columns") || !item["columns"].is_array())
            return fault(where, "\"columns\" must be a list");
        // Each column needs both a key and a label.
        for (const auto& c : item["columns"])
            entry.columns.push_back({HALVERN_TRY(text(c, "key", where)), HALVERN_TRY(text(c, "label", where))});
        entry.hasFile = flag(item, "hasFile");
        entry.hasVersions = flag(item, "hasVersions");
        entry.hasMarkup = flag(item, "hasMarkup");
        entry.immutableWhenSigned = flag(item, "immutableWhenSigned");
        entry.deriveName = optionalText(item, "deriveName");
        if (item.contains("defaults")) {
            if (!item["defaults"].is_object())
                return fault(where, "\"defaults\" must be an object");
            entry.defaults = item["defaults"];
        }
        if (item.contains("workflow")) {
            for (const auto& w : item["workflow"]) {
                WorkflowAction action;
                action.action = HALVERN_TRY(text(w, "action", where));
                action.label = HALVERN_TRY(text(w, "label", where));
                action.from = HALVERN_TRY(texts(w, "from", where));
                action.to = HALVERN_TRY(text(w, "to", where));
                if (w.contains("set")) {
                    if (!w["set"].is_object())
                        return fault(where, fmt::format("\"set\" of {} must be an object", action.action));
                    action.set = w["set"];
                }
                action.perm = optionalText(w, "perm");
                action.hook = optionalText(w, "hook");
                action.hookBefore = flag(w, "hookBefore");
                entry.workflow.push_back(std::move(action));
            }
        }
        if (item.contains("signable")) {
            for (const auto& s : item["signable"])
                entry.signable.push_back(
                    {HALVERN_TRY(text(s, "role", where)), HALVERN_TRY(text(s, "label", where)), optionalText(s, "perm")});
        }
        // The statuses: the status select's options, else the named list,
        // else the entry's own.
        entry.statusList = optionalText(item, "statusList");
        // A status select overrides any statusList the entry names: statusList becomes the field's
        // own optionsList, so an entry naming a list but having a status select of inline options
        // ends with no statusList.
        if (const auto* status = entry.field("status"); status && status->type == "select") {
            entry.statuses = status->options;
            entry.statusList = status->optionsList;
        } else if (entry.statusList) {
            const auto* list = valuesOf(*entry.statusList);
            if (!list)
                return fault(where, fmt::format("names the unknown status list {}", *entry.statusList));
            for (const auto& v : list->values)
                entry.statuses.push_back(v.value);
        } else if (item.contains("statuses")) {
            entry.statuses = HALVERN_TRY(texts(item, "statuses", where));
        }
        // A type listed twice is refused, as with vocabularies.
        if (!result.m_entryIndex.emplace(entry.type, result.m_entries.size()).second)
            return fault(where, "listed twice");
        result.m_entries.push_back(std::move(entry));
    }
    return result;
}

const EntityConfig* Catalogue::find(std::string_view type) const
{
    auto found = m_entryIndex.find(type);
    // The pointer refers into m_entries, which parse alone fills.
    return found == m_entryIndex.end() ? nullptr : &m_entries[found->second];
}

const Vocabulary* Catalogue::vocabulary(std::string_view key) const
{
    auto found = m_vocabularyIndex.find(key);
    return found == m_vocabularyIndex.end() ? nullptr : &m_vocabularies[found->second];
}

const Json& Catalogue::toJson() const
{
    // Built on the first call and kept in m_json; later calls return the same object.
    if (!m_json) {
        Json entries = Json::array();
        for (const auto& entry : m_entries)
            entries.push_back(entry.toJson());
        Json vocabularies = Json::array();
        for (const auto& vocabulary : m_vocabularies)
            vocabularies.push_back(vocabulary.toJson());
        m_json = Json {{"entries", std::move(entries)}, {"vocabularies", std::move(vocabularies)}};
    }
    return *m_json;
}

const Catalogue& catalogue()
{
    // A function-local static is initialised once, on the first call, by the language's rules.
    static const Catalogue parsed = [] {
        auto result = Catalogue::parse(embeddedEntriesJson(), embeddedVocabulariesJson());
        // Bad embedded data ends the process with its message, so no caller ever holds a partial
        // catalogue.
        if (!result) {
            std::fprintf(stderr, "%s\n", result.error().message.c_str());
            std::abort();
        }
        return std::move(result).value();
    }();
    return parsed;
}

} // namespace halvern::catalogue
