#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "base/Observable.h"
#include "settings/AppConfig.h"
#include "settings/AppSettings.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace halvern::database {
class Repositories;
}

namespace halvern::settings {

// The observable settings state: the document, and whether the stored one
// has been read yet (until then it holds the defaults).
struct SettingsState {
    AppSettings settings;
    bool loaded = false;
    // {settings, loaded}: what the page receives.
    Json toJson() const { return Json {{"settings", settings.document()}, {"loaded", loaded}}; }
};

// Owns the application settings: loads the stored document, applies
// changes one section at a time, persists the whole document under
// app.settings and audits every change. Everything that depends on a
// setting (the platform client's base URL, the sync interval, the page's
// theme) follows the published state. Runs on the core thread.
class SettingsService {
public:
    using RepositoriesSource = std::function<Result<database::Repositories*>()>;
    using StateListener = std::function<void(const SettingsState&)>;
    // Called with the section and the (normalised) change when a project
    // numbering field changes, so the numbering configuration can be pushed.
    using NumberingListener = std::function<void(const std::string& section, const Json& patch)>;

    SettingsService(AppConfig config, RepositoriesSource repositories);

    const AppConfig& config() const { return m_config; }
    const SettingsState& state() const { return m_state.get(); }
    const AppSettings& current() const { return m_state.get().settings; }
    std::uint64_t subscribe(StateListener listener) { return m_state.subscribe(std::move(listener)); }
    void unsubscribe(std::uint64_t id) { m_state.unsubscribe(id); }

    // Reads the stored document, merges it over the defaults, publishes it
    // and marks the state loaded. A stored document that does not parse
    // fails the load and leaves the state as it was.
    Result<AppSettings> loadSettings();

    // Merges a change into one section. The new document is published at
    // once and then stored; a failed write leaves it published but unsaved
    // and reports the error. An unknown section or a refused value changes
    // nothing. Returns the new document.
    Result<AppSettings> setSection(const std::string& section, const Json& patch);

    // Replaces every section with its defaults and stores them.
    Result<AppSettings> resetToDefaults();

    std::uint64_t onNumberingChange(NumberingListener listener);
    void removeNumberingListener(std::uint64_t id) { m_numberingListeners.erase(id); }

private:
    Result<void> persist(database::Repositories& repositories, const AppSettings& settings);
    void notifyNumbering(const std::string& section, const Json& patch);

    AppConfig m_config;
    RepositoriesSource m_repositories;
    Observable<SettingsState> m_state;
    std::map<std::uint64_t, NumberingListener> m_numberingListeners;
    std::uint64_t m_nextListener = 1;
};

} // namespace halvern::settings
