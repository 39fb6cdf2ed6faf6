/*
 * Keeps the application settings as an observable state that starts as the defaults built from the
 * config and becomes the stored document once loadSettings reads it. setSection normalises a
 * change, reads the stored document first if it has not been read, merges the change field by
 * field into one section, publishes the result, then stores the whole document and audits it. A
 * change to the projects section that touches a numbering field also runs the numbering listeners.
 * resetToDefaults publishes and stores the defaults and leaves the loaded flag as it was. The
 * repositories are asked for on each call, so a database that cannot be reached fails the call.
 */
#include "settings/SettingsService.h"

#include "audit/Audit.h"
#include "database/Repositories.h"
#include "logging/Logger.h"

#include <fmt/format.h>

namespace halvern::settings {

namespace {
// Built on the first call and shared by every later call, since it is a function-local static.
const logging::Logger& settingsLog()
{
    static const auto log = logging::createLogger("settings");
    return log;
}

// Project numbering fields whose change reconfigures record numbering.
bool isNumberingField(const std::string& field) { return field.rfind("numbering", 0) == 0 || field == "poNumberingMode"; }
} // namespace

// m_state is built from m_config, which works because m_config is declared before m_state in the
// class and so has already been moved in. Until loadSettings runs, current() answers the defaults
// with loaded false.
SettingsService::SettingsService(AppConfig config, RepositoriesSource repositories)
    : m_config(std::move(config))
    , m_repositories(std::move(repositories))
    , m_state(SettingsState {AppSettings::defaults(m_config), false})
{
}

Result<AppSettings> SettingsService::loadSettings()
{
    auto* repositories = HALVERN_TRY(m_repositories());
    auto stored = HALVERN_TRY(repositories->settings.get(std::string(kSettingsKey)));
    // A null result, meaning nothing stored, falls through to the merge and gives the defaults.
    // Any other value that is not an object fails here, before the state is touched.
    if (!stored.is_null() && !stored.is_object())
        return Error::failed("The stored settings document is not an object");
    auto settings = mergeStoredSettings(stored, m_config);
    m_state.set(SettingsState {settings, true});
    settingsLog().debug("settings loaded");
    return settings;
}

Result<AppSettings> SettingsService::setSection(const std::string& section, const Json& patch)
{
    // Normalising comes first, so an unknown section or a refused value returns before any load,
    // publish or write.
    auto normalised = HALVERN_TRY(normalisePatch(section, patch));
    // A change is merged into the stored document, never into the defaults
    // that stand in before it is read: otherwise the first change would
    // overwrite every other stored section.
    if (!m_state.get().loaded)
        HALVERN_TRY(loadSettings());
    auto* repositories = HALVERN_TRY(m_repositories());

    Json document = current().document();
    // operator[] adds the section when the document lacks it, and assigning fields turns that null
    // into an object, so a section that was never stored still takes the patch.
    auto& fields = document[section];
    // Only the fields named in the patch are replaced. For example, the patch {a: 2} merged into a
    // section {a: 1, b: 3} leaves {a: 2, b: 3}.
    for (const auto& [field, value] : normalised.items())
        fields[field] = value;
    AppSettings settings(std::move(document));
    // The new document is published before it is written, so subscribers already see it when
    // persist fails below.
    m_state.set(SettingsState {settings, m_state.get().loaded});

    HALVERN_TRY(persist(*repositories, settings));
    audit::audit(repositories, "settings.updated", {std::nullopt, "settings", section, normalised});
    settingsLog().info("settings updated", Json {{"section", section}});
    // The numbering push happens only after the write and the audit have succeeded, and only for
    // the projects section.
    if (section == "projects")
        notifyNumbering(section, normalised);
    return settings;
}

Result<AppSettings> SettingsService::resetToDefaults()
{
    auto* repositories = HALVERN_TRY(m_repositories());
    auto settings = AppSettings::defaults(m_config);
    // The loaded flag is carried over, so a reset before the first load still counts as not
    // loaded.
    m_state.set(SettingsState {settings, m_state.get().loaded});
    HALVERN_TRY(persist(*repositories, settings));
    audit::audit(repositories, "settings.reset", {std::nullopt, "settings", std::nullopt, nullptr});
    return settings;
}

std::uint64_t SettingsService::onNumberingChange(NumberingListener listener)
{
    auto id = m_nextListener++;
    m_numberingListeners.emplace(id, std::move(listener));
    return id;
}

Result<void> SettingsService::persist(database::Repositories& repositories, const AppSettings& settings)
{
    return repositories.settings.set(std::string(kSettingsKey), settings.document());
}

void SettingsService::notifyNumbering(const std::string& section, const Json& patch)
{
    bool numberingChanged = false;
    // A single numbering field is enough. For example, {numberingPrefix, name} notifies the
    // listeners once, with the whole patch.
    for (const auto& [field, value] : patch.items())
        numberingChanged = numberingChanged || isNumberingField(field);
    if (!numberingChanged)
        return;
    auto listeners = m_numberingListeners; // a listener may remove itself
    for (const auto& [id, listener] : listeners) {
        // The push is best effort: it never undoes or fails the change.
        try {
            listener(section, patch);
        } catch (const std::exception& error) {
            settingsLog().warn("numbering configuration push failed", Json {{"error", error.what()}});
        }
    }
}

} // namespace halvern::settings
