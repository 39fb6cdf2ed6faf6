/*
 * Keeps the update state shown to the user and drives the Updater through check, download and
 * install, then restart. Every change goes through update(), which copies the whole state, edits
 * it and stores it back. The status moves from Idle, Available or Error to Checking, then to
 * Available or Idle; from Available it moves to Downloading and then Ready, and failures go to
 * Error. check and install need a host from attachHost. m_pending holds what the last check found,
 * and install works on a copy of it.
 */
#include "updates/UpdateService.h"

#include "logging/Logger.h"

namespace halvern::updates {

namespace {

logging::Logger updaterLogger() { return logging::createLogger("updater"); }

const char* const kOutsideHost = "Browser mode — updates ship via the installer.";

Json optionalText(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

} // namespace

// Any value outside the enumerators falls through to "idle".
std::string_view statusKey(UpdateStatus status)
{
    switch (status) {
    case UpdateStatus::Idle: return "idle";
    case UpdateStatus::Checking: return "checking";
    case UpdateStatus::Available: return "available";
    case UpdateStatus::Downloading: return "downloading";
    case UpdateStatus::Ready: return "ready";
    case UpdateStatus::Error: return "error";
    }
    return "idle";
}

// Absent optional values become JSON null rather than missing keys, and totalBytes is null while
// the size is unknown.
Json UpdateState::toJson() const
{
    Json progressJson = nullptr;
    if (progress)
        progressJson = Json {{"receivedBytes", progress->receivedBytes},
            {"totalBytes", progress->totalBytes ? Json(*progress->totalBytes) : Json(nullptr)}};
    return Json {{"status", statusKey(status)}, {"version", optionalText(version)}, {"notes", optionalText(notes)},
        {"error", optionalText(error)}, {"latestVersion", optionalText(latestVersion)}, {"progress", progressJson},
        {"inHost", inHost}};
}

UpdateService::UpdateService(EventLoop& loop, Updater& updater)
    : m_loop(loop)
    , m_updater(updater)
{
}

// Storing one edited copy means m_state receives a single change even when several fields move
// together.
void UpdateService::update(const std::function<void(UpdateState&)>& change)
{
    UpdateState next = m_state.get();
    change(next);
    m_state.set(std::move(next));
}

// Clears progress but leaves version and notes, so the user still sees which update failed.
void UpdateService::fail(const char* logMessage, const std::string& text)
{
    updaterLogger().warn(logMessage, Json {{"error", text}});
    update([&](UpdateState& state) {
        state.status = UpdateStatus::Error;
        state.error = text;
        state.progress.reset();
    });
}

void UpdateService::attachHost(HostControl host)
{
    m_host = std::move(host);
    update([](UpdateState& state) { state.inHost = true; });
}

Task<Result<UpdateState>> UpdateService::check()
{
    if (!m_host)
        co_return Error::failed(kOutsideHost);
    // While a check or download is under way, or an update is ready, the current state is returned
    // instead of starting over. Idle, Available and Error allow a new check.
    auto status = state().status;
    if (status == UpdateStatus::Checking || status == UpdateStatus::Downloading || status == UpdateStatus::Ready)
        co_return state();
    update([](UpdateState& state) {
        state.status = UpdateStatus::Checking;
        state.error.reset();
    });
    auto answer = co_await m_updater.check();
    if (!answer) {
        fail("update check failed", answer.error().message);
        co_return state();
    }
    m_pending = *answer;
    if (m_pending) {
        updaterLogger().info("update available", Json {{"version", m_pending->version}});
        update([this](UpdateState& state) {
            state.status = UpdateStatus::Available;
            state.version = m_pending->version;
            state.notes = m_pending->notes;
            state.latestVersion = m_pending->version;
        });
    } else {
        // A 204 names no version, so none is shown as the latest.
        update([](UpdateState& state) {
            state.status = UpdateStatus::Idle;
            state.version.reset();
            state.notes.reset();
            state.latestVersion.reset();
        });
    }
    co_return state();
}

Task<Result<UpdateState>> UpdateService::install()
{
    if (!m_host)
        co_return Error::failed(kOutsideHost);
    // Without an offered update this leaves the state unchanged.
    if (!m_pending || state().status != UpdateStatus::Available)
        co_return state();
    // The coroutine keeps its own copy across the awaits below.
    AvailableUpdate pending = *m_pending;
    update([](UpdateState& state) {
        state.status = UpdateStatus::Downloading;
        state.error.reset();
        state.progress = DownloadProgress {};
    });
    auto installed = co_await m_updater.downloadAndInstall(pending,
        [this](std::uint64_t received, std::optional<std::uint64_t> total) {
            // Progress that arrives after the status has left Downloading is dropped, so a late
            // callback cannot put progress back onto an Error or Ready state.
            if (state().status != UpdateStatus::Downloading)
                return;
            update([&](UpdateState& state) { state.progress = DownloadProgress {received, total}; });
        });
    if (!installed) {
        fail("update install failed", installed.error().message);
        co_return state();
    }
    update([](UpdateState& state) {
        state.status = UpdateStatus::Ready;
        state.progress.reset();
    });
    auto restarted = co_await m_updater.restart(pending.version, *m_host);
    if (!restarted) {
        // After a failed restart, the pending update is dropped, so a new check is needed before
        // installing again.
        m_pending.reset();
        fail("update install failed", restarted.error().message);
    }
    co_return state();
}

UpdateState UpdateService::dismiss()
{
    // A download or a ready update cannot be dismissed. latestVersion is kept so the newest known
    // version still shows.
    if (state().status == UpdateStatus::Downloading || state().status == UpdateStatus::Ready)
        return state();
    m_pending.reset();
    update([](UpdateState& state) {
        state.status = UpdateStatus::Idle;
        state.version.reset();
        state.notes.reset();
    });
    return state();
}

void UpdateService::scheduleUpdateCheck()
{
    // m_scheduled is never cleared here, so each service schedules at most one check. The task's
    // result is discarded, and the task holds only this pointer, so the service must outlive it.
    if (!m_host || m_scheduled)
        return;
    m_scheduled = true;
    m_loop.spawnDetached([](UpdateService* service) -> Task<void> { (void)co_await service->check(); }(this));
}

} // namespace halvern::updates
