#pragma once

#include "base/EventLoop.h"
#include "base/Json.h"
#include "base/Observable.h"
#include "updates/Updater.h"

#include <cstdint>
#include <optional>
#include <string>

namespace halvern::updates {

enum class UpdateStatus { Idle, Checking, Available, Downloading, Ready, Error };

struct DownloadProgress {
    std::uint64_t receivedBytes = 0;
    std::optional<std::uint64_t> totalBytes;
};

// The update state the page observes (updates://state).
struct UpdateState {
    UpdateStatus status = UpdateStatus::Idle;
    std::optional<std::string> version;       // the pending update's
    std::optional<std::string> notes;         // its release notes
    std::optional<std::string> error;
    std::optional<std::string> latestVersion; // the latest version seen
    std::optional<DownloadProgress> progress; // while downloading
    // Whether this process can install updates at all: the desktop window
    // can; browser mode and the command line cannot.
    bool inHost = false;

    Json toJson() const;
};

std::string_view statusKey(UpdateStatus status);

// The update check and install of the page, over the host's updater. One
// check or install runs at a time; a second call while one runs answers the
// state as it is.
class UpdateService {
public:
    UpdateService(EventLoop& loop, Updater& updater);

    const UpdateState& state() const { return m_state.get(); }
    Observable<UpdateState>& observable() { return m_state; }

    // Only the desktop window attaches itself; until then checks are refused.
    void attachHost(HostControl host);
    bool inHost() const { return m_host.has_value(); }

    Task<Result<UpdateState>> check();
    // Downloads and installs the pending update, then restarts into it.
    Task<Result<UpdateState>> install();
    UpdateState dismiss();
    // One check at start, inside the host only; it runs in the background.
    void scheduleUpdateCheck();

private:
    void update(const std::function<void(UpdateState&)>& change);
    void fail(const char* logMessage, const std::string& text);

    EventLoop& m_loop;
    Updater& m_updater;
    Observable<UpdateState> m_state;
    std::optional<AvailableUpdate> m_pending;
    std::optional<HostControl> m_host;
    bool m_scheduled = false;
};

} // namespace halvern::updates
