/*
 * Gets a platform-issued number for a new record before it is saved. `numbered` returns every
 * input that must pass unchanged (unknown or unnumbered kinds, demo sessions, records that already
 * have a number or are already stored), then calls `allocate`. `allocate` picks a project-scoped
 * counter or the scheme's global one from the `poNumberingMode` setting and asks the sync client.
 * Any failure gives no number, so the input reaches the record writer unnumbered and gets a local
 * provisional number there. The reachability callback, when set, is checked before each platform
 * call.
 */
#include "workspace/RecordNumbers.h"

#include "logging/Logger.h"
#include "records/RecordKind.h"
#include "settings/SettingsService.h"
#include "sync/SyncClient.h"
#include "workspace/RecordWriter.h"

#include <algorithm>
#include <cctype>

namespace halvern::workspace {

namespace record_numbers {

std::string trimmed(std::string text)
{
    // The cast to unsigned char keeps std::isspace defined for bytes above 127; text made only of
    // whitespace ends up empty.
    auto notBlank = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notBlank));
    text.erase(std::find_if(text.rbegin(), text.rend(), notBlank).base(), text.end());
    return text;
}

// Gives the trimmed string value of key. It gives empty text when object is not an object, the key
// is missing or the value is not a string, so blank text reads the same as absent.
std::string textOf(const Json& object, const std::string& key)
{
    if (!object.is_object())
        return {};
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? trimmed(found->get<std::string>()) : std::string();
}

const logging::Logger& log()
{
    // The logger is created once, on the first call, and shared by every later call.
    static const auto logger = logging::createLogger("workspace");
    return logger;
}

} // namespace record_numbers


RecordNumbers::RecordNumbers(RecordWriter& writer, settings::SettingsService& settings, sync::SyncClient& client)
    : m_writer(writer)
    , m_settings(settings)
    , m_client(client)
{
}

Task<SaveEntityInput> RecordNumbers::numbered(SaveEntityInput input)
{
    // Each early return hands the input back untouched; a demo session never asks the platform
    // because its records never leave the device.
    const auto* kind = m_writer.kinds().find(input.entityType);
    if (!kind || !kind->numbering || kind->numbering->topLevel || m_writer.session().demo)
        co_return input;
    if (input.data && !input.data->is_object())
        co_return input;
    const Json data = input.data ? *input.data : Json::object();
    // A number already in the data, non-blank after trimming, is kept.
    if (!record_numbers::textOf(data, kind->numbering->field).empty())
        co_return input;
    // With an entity id, only an id with no stored row counts as new; a failed lookup also returns
    // the input unchanged.
    if (input.entityId) {
        auto repositories = m_writer.repositories();
        if (!repositories)
            co_return input;
        auto stored = (*repositories)->entities.get(kind->type, database::EntityId(*input.entityId));
        if (!stored || *stored)
            co_return input;
    }
    // The cost code "unallocated" counts as no cost code, so it never selects a cost-code counter.
    auto costCode = record_numbers::textOf(data, "costCode");
    if (costCode == "unallocated")
        costCode.clear();
    auto number = co_await allocate(kind, input.projectId, costCode);
    if (!number)
        co_return input;
    Json numberedData = data;
    numberedData[kind->numbering->field] = *number;
    // The platform's number is final, so the flag is written false.
    numberedData["numberProvisional"] = false;
    input.data = std::move(numberedData);
    co_return input;
}

Task<std::optional<std::string>> RecordNumbers::allocate(
    const records::RecordKind* kind, std::optional<std::string> projectId, std::string costCode)
{
    if (!kind || !kind->numbering)
        co_return std::nullopt;
    const auto& scheme = *kind->numbering;
    // An empty project id is treated as no project.
    if (projectId && projectId->empty())
        projectId.reset();

    sync::NumberRequest request;
    const bool estimateMode = m_settings.current().poNumberingMode() == "estimate";
    bool condition = false;
    // Decides whether the kind's estimate-mode counter applies. With scope CostCodeAndProject,
    // project "p1" and cost code "03100", the condition holds; with no cost code it fails and the
    // request stays the global counter's.
    switch (scheme.estimateScope) {
    case records::EstimateScope::Project: condition = projectId.has_value(); break;
    case records::EstimateScope::CostCode: condition = !costCode.empty(); break;
    case records::EstimateScope::CostCodeAndProject: condition = projectId && !costCode.empty(); break;
    }
    if (estimateMode && condition) {
        // The project's own counter, formatted with its number: only a
        // project whose number is final has one to give.
        if (!projectId)
            co_return std::nullopt;
        auto repositories = m_writer.repositories();
        if (!repositories)
            co_return std::nullopt;
        auto project = (*repositories)->projects.get(*projectId);
        if (!project || !*project)
            co_return std::nullopt;
        auto code = record_numbers::trimmed((*project)->code.value_or(""));
        if (code.empty() || (*project)->numberProvisional || records::isProvisionalCode(code))
            co_return std::nullopt;
        // With project "p1" and cost code "03100" under a cost-code scope, the scope is "p1:03100"
        // and the context carries projectNumber and costCentre "03100"; under Project scope the
        // scope is just "p1".
        const bool byCostCode = scheme.estimateScope != records::EstimateScope::Project;
        request.scope = byCostCode ? *projectId + ":" + costCode : *projectId;
        Json context {{"projectNumber", code}};
        if (byCostCode)
            context["costCentre"] = costCode;
        if (scheme.tagged)
            context["tag"] = scheme.prefix;
        request.context = std::move(context);
    }
    // With no callback set, the platform is always asked.
    if (m_reachable && !m_reachable())
        co_return std::nullopt;
    auto allocated = co_await m_client.allocateNumber(scheme.scheme, std::move(request));
    // An error and an empty number are both logged and both yield no number.
    if (!allocated || allocated->number.empty()) {
        record_numbers::log().info("record number not allocated; a provisional one is used",
            Json {{"scheme", scheme.scheme}, {"error", allocated ? std::string("empty number") : allocated.error().message}});
        co_return std::nullopt;
    }
    co_return allocated->number;
}

} // namespace halvern::workspace
