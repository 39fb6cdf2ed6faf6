#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "commands/Schema.h"
#include "settings/AppConfig.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::settings {

// The key the whole document is stored under in the settings table.
inline constexpr std::string_view kSettingsKey = "app.settings";

// The application settings: one document of sections (company, general,
// appearance, offline, device, security, data, ai, pilot, projects), each an
// object of fields. The document is what the page edits and what is stored;
// the accessors read the fields the core itself acts on.
class AppSettings {
public:
    AppSettings() = default;
    explicit AppSettings(Json document) : m_document(std::move(document)) {}

    // Every section with its default fields, in document order.
    static AppSettings defaults(const AppConfig& config);

    const Json& document() const { return m_document; }
    // The section, or an empty object when the document has none.
    const Json& section(std::string_view name) const;
    bool operator==(const AppSettings&) const = default;

    std::string identityBaseUrl() const { return text("general", "identityBaseUrl"); }
    std::string platformApiUrl() const { return text("general", "platformApiUrl"); }
    std::string environment() const { return text("general", "environment"); }
    std::string syncTransport() const { return text("general", "syncTransport"); }
    bool autoSyncOnReconnect() const { return flag("general", "autoSyncOnReconnect"); }
    std::string theme() const { return text("appearance", "theme"); }
    std::int64_t autoSyncIntervalSec() const { return integer("offline", "autoSyncIntervalSec"); }
    bool keepSignedIn() const { return flag("security", "keepSignedIn"); }
    bool rememberDevice() const { return flag("security", "rememberDevice"); }
    bool requirePin() const { return flag("security", "requirePin"); }
    std::int64_t lockAfterMinutes() const { return integer("security", "lockAfterMinutes"); }
    bool requirePasswordEveryLaunch() const { return flag("security", "requirePasswordEveryLaunch"); }
    bool includeLogsInDiagnostics() const { return flag("data", "includeLogsInDiagnostics"); }
    bool anonymousTelemetry() const { return flag("data", "anonymousTelemetry"); }
    bool aiEnabled() const { return flag("ai", "enabled"); }
    bool pilotEnabled() const { return flag("pilot", "enabled"); }
    std::vector<std::string> projectTypes() const;
    std::string numberingMode() const { return text("projects", "numberingMode"); }
    std::string numberingPrefix() const { return text("projects", "numberingPrefix"); }
    std::int64_t numberingSeqLength() const { return integer("projects", "numberingSeqLength"); }
    std::int64_t numberingNextSeq() const { return integer("projects", "numberingNextSeq"); }
    std::string poNumberingMode() const { return text("projects", "poNumberingMode"); }

    std::string text(std::string_view section, std::string_view field) const;
    bool flag(std::string_view section, std::string_view field) const;
    std::int64_t integer(std::string_view section, std::string_view field) const;

private:
    Json m_document = Json::object();
};

// The section names in document order.
const std::vector<std::string>& settingsSections();
bool isSettingsSection(std::string_view name);

// Checks and normalises a change to one section. Numbers are brought into
// range (and text holding a number is read as one), project types are
// trimmed; an unknown choice, a flag that is not a boolean or a text field
// that is not text is refused with a message naming the field. Fields the
// document does not describe are kept as given.
Result<Json> normalisePatch(std::string_view section, const Json& patch);

// The document's shape and the section names, for the bridge contract:
// derived from the same value rules that normalise every change.
commands::Type settingsDocumentType();
commands::Type settingsSectionType();

// Builds the document from a stored one: every default section overlaid by
// the stored section's fields, normalised as a change would be. Sections the
// defaults do not have are dropped; a stored value that a change would refuse
// falls back to its default. A URL that names the retired domain is replaced
// by its default.
AppSettings mergeStoredSettings(const Json& stored, const AppConfig& config);

} // namespace halvern::settings
