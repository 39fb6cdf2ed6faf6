/*
 * Computes project numbers for the numbering modes of the projects settings section and connects
 * that numbering to settings, sync and the record writer. The pure functions read a settings
 * object and return a code together with a patch of moved counters; they never write anything
 * themselves. ProjectNumbering::prepareNew asks the sync client for a number in server-allocated
 * modes. local falls back to the pure numbering for fields that still have no code, writeCounters
 * stores the patch that local returned, and reloadSettings re-reads the stored settings after a
 * failed change.
 */
#include "projects/Numbering.h"

#include "base/Uuid.h"
#include "logging/Logger.h"
#include "records/RecordKind.h"
#include "settings/SettingsService.h"
#include "sync/SyncClient.h"
#include "workspace/RecordWriter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace halvern::projects {

namespace project_numbering {

constexpr std::string_view kDefaultPrefix = "PRJ";
constexpr std::int64_t kDefaultWidth = 6;

std::string upper(std::string text)
{
    // The cast to unsigned char keeps bytes above 127 a valid argument to toupper.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string trim(std::string_view text)
{
    // Whitespace as isspace defines it is removed from both ends; an all-blank text becomes empty.
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && blank(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && blank(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return std::string(text);
}

// A whole number setting, else the fallback (unset, or not a whole number).
std::int64_t wholeOr(const Json& cfg, const char* key, std::int64_t fallback)
{
    auto found = cfg.find(key);
    // A fraction or a text such as "6" falls back; a negative whole number is returned, and
    // callers clamp it.
    if (found == cfg.end() || !found->is_number_integer())
        return fallback;
    return found->get<std::int64_t>();
}

// The sequence zero-filled to `width`; a wider sequence keeps every digit.
std::string padded(std::int64_t seq, std::int64_t width)
{
    auto digits = std::to_string(seq);
    // For example, sequence 42 with width 6 gives "000042", while 1234567 with width 6 stays
    // "1234567".
    if (static_cast<std::int64_t>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

// "42 Smith Street" → {"42", "Smith"}: digits, at most one letter,
// whitespace, then a run of letters.
std::optional<std::pair<std::string, std::string>> streetParts(const std::string& address)
{
    // Trace: "42 Smith Street" gives {"42","Smith"}; "12B  Main" gives {"12B","Main"}; "42Smith"
    // fails because 'S' joins the number and no whitespace follows; "Unit 4" fails because it has
    // no leading digit.
    std::size_t i = 0;
    while (i < address.size() && std::isdigit(static_cast<unsigned char>(address[i])))
        ++i;
    if (i == 0)
        return std::nullopt;
    if (i < address.size() && std::isalpha(static_cast<unsigned char>(address[i])))
        ++i;
    std::string number = address.substr(0, i);
    std::size_t gap = i;
    while (i < address.size() && std::isspace(static_cast<unsigned char>(address[i])))
        ++i;
    if (i == gap)
        return std::nullopt;
    std::size_t start = i;
    while (i < address.size() && std::isalpha(static_cast<unsigned char>(address[i])))
        ++i;
    if (i == start)
        return std::nullopt;
    return std::pair {number, address.substr(start, i - start)};
}

// A text setting as stored (not trimmed), else empty.
std::string textOf(const Json& cfg, const char* key)
{
    // A configuration that is not an object reads as empty.
    if (!cfg.is_object())
        return {};
    auto found = cfg.find(key);
    return found != cfg.end() && found->is_string() ? found->get<std::string>() : std::string();
}

ProjectCodeInput codeInputOf(const Json& fields)
{
    // trimmedText yields nullopt for absent or blank fields, so a blank lot number or address
    // counts as missing.
    return ProjectCodeInput {trimmedText(fields, "lotNumber"), trimmedText(fields, "address")};
}

} // namespace project_numbering


std::optional<std::string> trimmedText(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    auto text = project_numbering::trim(found->get_ref<const std::string&>());
    if (text.empty())
        return std::nullopt;
    return text;
}

bool isServerAllocatedMode(std::string_view mode)
{
    return std::find(SERVER_ALLOCATED_MODES.begin(), SERVER_ALLOCATED_MODES.end(), mode) != SERVER_ALLOCATED_MODES.end();
}

std::optional<ProjectCode> nextProjectCode(const Json& cfg, const ProjectCodeInput& input, int year)
{
    // Normalising to an object lets the lookups below (including value()) work even when cfg is
    // null or some other type.
    const Json settings = cfg.is_object() ? cfg : Json::object();
    const std::string mode = project_numbering::textOf(settings, "numberingMode");
    // The prefix is trimmed, then upper-cased; a blank or missing prefix becomes PRJ, so " abc "
    // gives "ABC".
    std::string prefix = project_numbering::upper(trimmedText(settings, "numberingPrefix").value_or(std::string(project_numbering::kDefaultPrefix)));
    // A width of zero or less becomes 1.
    const std::int64_t width = std::max<std::int64_t>(1, project_numbering::wholeOr(settings, "numberingSeqLength", project_numbering::kDefaultWidth));

    if (mode == "sequential") {
        // With numberingNextSeq 42, prefix PRJ and width 6, the result is "PRJ-000042" with patch
        // {numberingNextSeq: 43}; a missing or non-positive value starts at 1.
        const std::int64_t seq = std::max<std::int64_t>(1, project_numbering::wholeOr(settings, "numberingNextSeq", 1));
        return ProjectCode {fmt::format("{}-{}", prefix, project_numbering::padded(seq, width)), Json {{"numberingNextSeq", seq + 1}}};
    }
    if (mode == "yearly") {
        // The year is zero-filled to four digits, so 987 gives "0987".
        const std::string yearKey = fmt::format("{:04}", year);
        Json counters = settings.value("numberingYearSeqs", Json::object());
        if (!counters.is_object())
            counters = Json::object();
        // Each year has its own counter: a year not yet present starts at 1, and a negative stored
        // value is treated as 0.
        const std::int64_t last = counters.contains(yearKey) && counters[yearKey].is_number_integer()
            ? std::max<std::int64_t>(0, counters[yearKey].get<std::int64_t>())
            : 0;
        const std::int64_t seq = last + 1;
        counters[yearKey] = seq;
        // The width is capped at three. A stored counter of 4 for the year gives "PRJ-<year>-005",
        // and the patch holds the whole counters object, so other years are kept.
        return ProjectCode {fmt::format("{}-{}-{}", prefix, yearKey, project_numbering::padded(seq, std::min<std::int64_t>(width, 3))),
            Json {{"numberingYearSeqs", std::move(counters)}}};
    }
    if (mode == "lot") {
        if (!input.lotNumber)
            return std::nullopt;
        auto lot = project_numbering::trim(*input.lotNumber);
        if (lot.empty())
            return std::nullopt;
        // Lot mode moves no counter, so its patch is empty; "12a" gives "LOT-12A".
        return ProjectCode {"LOT-" + project_numbering::upper(lot)};
    }
    if (mode == "street") {
        if (!input.address)
            return std::nullopt;
        auto parts = project_numbering::streetParts(project_numbering::trim(*input.address));
        if (!parts)
            return std::nullopt;
        // Only the first word of the street name is used, so "42 Smith Street" gives "42-SMITH".
        return ProjectCode {parts->first + "-" + project_numbering::upper(parts->second)};
    }
    // Manual mode and any unrecognised mode fall through here.
    return std::nullopt;
}

std::string provisionalCode(std::string_view prefix)
{
    // The prefix is upper-cased but not trimmed; an empty prefix becomes PRJ.
    std::string head = prefix.empty() ? std::string(project_numbering::kDefaultPrefix) : project_numbering::upper(std::string(prefix));
    return head + "-TMP-" + project_numbering::upper(uuidV4().substr(0, 6));
}

bool isProvisional(std::string_view code) { return records::isProvisionalCode(code); }

NewProjectNumber localProjectNumber(const Json& cfg, const ProjectCodeInput& input, int year, bool demo)
{
    const std::string mode = project_numbering::textOf(cfg, "numberingMode");
    NewProjectNumber number;
    // A demo session, even in a server-allocated mode, falls through to the local counters.
    if (isServerAllocatedMode(mode) && !demo) {
        // The platform owns the sequence: a placeholder until it takes the
        // project and stamps its number.
        number.code = provisionalCode(project_numbering::textOf(cfg, "numberingPrefix"));
        number.provisional = true;
        return number;
    }
    // When nextProjectCode yields nothing, the code stays empty and the patch stays an empty
    // object.
    if (auto next = nextProjectCode(cfg, input, year)) {
        number.code = std::move(next->code);
        number.patch = std::move(next->patch);
    }
    return number;
}

ProjectNumbering::ProjectNumbering(settings::SettingsService& settings, sync::SyncClient& client, workspace::RecordWriter& writer)
    : m_settings(settings)
    , m_client(client)
    , m_writer(writer)
{
}

Task<Json> ProjectNumbering::prepareNew(Json fields)
{
    if (!fields.is_object())
        co_return fields;
    // Removed first, so a value sent by the page never survives; only the allocation below sets
    // it.
    fields.erase("numberProvisional");
    auto typed = trimmedText(fields, "code");
    // A real typed code is kept, trimmed; a blank code or a placeholder is dropped below so the
    // project gets numbered again.
    if (typed && !isProvisional(*typed)) {
        fields["code"] = *typed;
        co_return fields;
    }
    fields.erase("code");
    const auto& section = m_settings.current().section("projects");
    // Returning without a code leaves the numbering to local() in demo sessions and in the
    // non-server modes.
    if (m_writer.session().demo || !isServerAllocatedMode(project_numbering::textOf(section, "numberingMode")))
        co_return fields;
    // With no reachability callback set, the platform is always asked.
    if (m_reachable && !m_reachable())
        co_return fields;
    auto allocated = co_await m_client.allocateNumber("project");
    // An empty number is handled as a failure, just like an error.
    if (allocated && !allocated->number.empty()) {
        fields["code"] = allocated->number;
        fields["numberProvisional"] = false;
    } else {
        // Offline, signed out, or refused: the save gives a provisional
        // number, which the platform replaces when it takes the project.
        static const auto log = logging::createLogger("projects");
        log.info("project number not allocated; a provisional one is used",
            Json {{"error", allocated ? std::string("empty number") : allocated.error().message}});
    }
    co_return fields;
}

NewProjectNumber ProjectNumbering::local(const Json& fields) const
{
    // The year comes from the writer's clock, so yearly codes follow that clock's date.
    return localProjectNumber(m_settings.current().section("projects"), project_numbering::codeInputOf(fields),
        m_writer.clock().today().year(), m_writer.session().demo);
}

Result<void> ProjectNumbering::writeCounters(const Json& patch)
{
    // A non-object or empty patch writes nothing and still succeeds.
    if (!patch.is_object() || patch.empty())
        return {};
    HALVERN_TRY(m_settings.setSection("projects", patch));
    return {};
}

void ProjectNumbering::reloadSettings()
{
    // A failure is only logged; the caller receives nothing back.
    if (auto loaded = m_settings.loadSettings(); !loaded) {
        static const auto log = logging::createLogger("projects");
        log.warn("settings could not be read again", Json {{"error", loaded.error().message}});
    }
}

} // namespace halvern::projects
