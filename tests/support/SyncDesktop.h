#pragma once

#include "base/Clock.h"
#include "base/EventLoop.h"
#include "database/Repositories.h"
#include "http/HttpClient.h"
#include "sync/ChangeQueue.h"
#include "sync/SyncEngine.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halvern::test {

// A signed-in account on the reference platform, as a desktop holds it.
struct SyncAccount {
    std::string userId;
    std::string tenantId;
    std::string token;
    std::vector<std::string> roles;
};

// What a desktop or the platform holds of one record.
struct HeldRecord {
    std::int64_t version = 0;
    std::string name;
    std::string code;
    std::string status;
    bool operator==(const HeldRecord&) const = default;
    std::string text() const;
};

// One desktop's sync side over a database file: its loop, HTTP client,
// change queue and engine against the platform at `url`. Everything can be
// thrown away mid-push and opened again over the same file, as a desktop
// that crashed and was started again. Used in-process by the convergence
// tests and in a process of its own by `halvern_sync_desktop`, which is
// killed outright.
class SyncDesktop {
public:
    SyncDesktop(std::string name, SyncAccount account, std::string deviceId, std::string url,
        std::filesystem::path databaseFile);
    virtual ~SyncDesktop();

    void open();
    // Stops without letting a running cycle finish: the loop stops where it
    // is, the transfer in flight is abandoned and what the engine had not
    // stored is lost.
    void close();

    // Edits a project (queueProjectEdit); answers the queue item's id.
    std::string edit(const std::string& id, const std::string& label, bool numbered = false, bool archive = false,
        const std::string& classification = "");
    // Edits a task of `projectId` the same way (a module entity).
    std::string editTask(const std::string& id, const std::string& projectId, const std::string& label);

    sync::SyncCycleStats cycle(bool includeFailed = false);
    std::vector<database::SyncQueueItem> items(std::vector<database::SyncStatus> statuses);

    // id -> what this desktop holds of the harness's records (ids starting
    // "cv-"): projects by id, tasks by entity id.
    std::map<std::string, HeldRecord> records();
    std::map<std::string, std::pair<std::int64_t, std::string>> projects();

    const std::filesystem::path& path() const { return m_file; }
    const std::string& url() const { return m_url; }

    std::string name;
    SyncAccount account;
    std::string deviceId;
    std::atomic<bool> online {true};
    // What the engine takes this device's trust to be (the session's).
    std::atomic<policy::DeviceTrust> trust {policy::DeviceTrust::Trusted};
    ManualClock clock;
    sync::ChangeQueue queue;
    std::unique_ptr<database::Repositories> repos;
    std::unique_ptr<EventLoop> loop;
    std::unique_ptr<http::HttpClient> http;
    std::unique_ptr<sync::SyncEngine> engine;

private:
    std::filesystem::path m_file;
    std::string m_url;
    SystemClock m_systemClock;
};

// Edits a project as the workspace would: the local write (its version goes
// up by one; a new record starts at version 1) and the queued change based
// on the version edited. A numbered record is created with a provisional
// code that the platform replaces with the next number of its scheme; an
// archiving edit moves the record to the archived status.
// A new record takes `classification` when one is given (else the standard level).
Result<sync::SyncQueueItem> queueProjectEdit(database::Repositories& repos, sync::SyncEngine& engine,
    const Clock& clock, const SyncAccount& account, const std::string& id, const std::string& label,
    bool numbered = false, bool archive = false, const std::string& classification = "");

// Rows of one query over a database file, opened for the query alone.
std::vector<Json> rowsOf(const std::filesystem::path& file, const std::string& sql, database::Params params = {});

} // namespace halvern::test
