#include "TestSupport.h"
#include "base/EventLoop.h"
#include "database/Database.h"
#include "database/Migrations.h"
#include "http/HttpClient.h"
#include "server/PlatformHarness.h"
#include "support/FaultProxy.h"
#include "support/SyncDesktop.h"
#include "sync/ChangeQueue.h"
#include "sync/ParkedOperations.h"
#include "sync/PlatformSyncTransport.h"
#include "sync/SyncEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace halvern;
using namespace halvern::sync;

// Named rather than anonymous: every test file shares one unity build.
namespace convergence_test {

namespace harness = server::harness;
using database::SyncStatus;

std::uint64_t environmentNumber(const char* name, std::uint64_t fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    return std::strtoull(text, nullptr, 10);
}

// The reference platform as a separate process over a data folder that
// outlives it, so it can be killed outright and started again over the
// same databases, as a crashed service would be restarted.
class PlatformProcess {
public:
    PlatformProcess()
    {
        std::string command = std::string(HALVERN_PLATFORM_BIN) + " --data-dir '" + m_dir.path().string()
            + "' seed-demo --password '" + harness::kDemoPassword + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("seeding the platform failed");
        // A supplier inside the builder's workspace, granted nothing.
        command = std::string(HALVERN_PLATFORM_BIN) + " --data-dir '" + m_dir.path().string()
            + "' add-user --email sam.supplier@example.com --name 'Sam Supplier' --password '"
            + harness::kDemoPassword + "' --tenant org-example --role supplier >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("adding the supplier failed");
        start();
    }
    ~PlatformProcess() { kill(); }

    void start()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            // Nobody reads the output after the first line: later writes
            // fail rather than end the server.
            ::signal(SIGPIPE, SIG_IGN);
            std::vector<std::string> words {
                HALVERN_PLATFORM_BIN, "--data-dir", m_dir.path().string(), "--token-lifetime", "86400"};
            std::vector<char*> argv;
            for (auto& word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        FILE* output = ::fdopen(fds[0], "r");
        char line[512];
        static const std::regex listening(R"(halvern-platform listening on http://127\.0\.0\.1:(\d+))");
        m_port = 0;
        while (std::fgets(line, sizeof line, output)) {
            std::cmatch match;
            if (std::regex_search(line, match, listening)) {
                m_port = static_cast<unsigned short>(std::stoi(match[1].str()));
                break;
            }
        }
        std::fclose(output);
        if (m_port == 0)
            throw std::runtime_error("the platform did not start");
    }

    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    unsigned short port() const { return m_port; }
    std::filesystem::path syncDatabase() const { return m_dir / std::string(server::kSyncDatabaseFile); }

private:
    test::TempDir m_dir;
    pid_t m_pid = -1;
    unsigned short m_port = 0;
};

using SignedIn = test::SyncAccount;

SignedIn signIn(unsigned short port, const std::string& email, std::vector<std::string> roles)
{
    auto answer = harness::post(port, "/auth/login",
        Json {{"email", email}, {"password", harness::kDemoPassword}, {"client_id", "kkcyjur_slnpwia"}});
    if (answer.status != 200)
        throw std::runtime_error("signing in " + email + ": " + answer.text);
    return {answer.body["user"]["id"].get<std::string>(), answer.body["tenant_id"].get<std::string>(),
        answer.body["access_token"].get<std::string>(), roles};
}

using test::rowsOf;
using Held = test::HeldRecord;

// The folder of a desktop's database file, made before the desktop opens it.
struct ClientFolder {
    test::TempDir dir;
};

// One desktop of the run over a database file of its own.
class Client : private ClientFolder, public test::SyncDesktop {
public:
    Client(std::string name, SignedIn account, std::string deviceId, std::string url)
        : SyncDesktop(std::move(name), std::move(account), std::move(deviceId), std::move(url),
              dir.path() / std::string(database::kHalvernDatabaseFile))
    {
    }

    void edit(const std::string& id, const std::string& label, bool numbered = false, bool archive = false,
        const std::string& classification = "")
    {
        committed.insert(SyncDesktop::edit(id, label, numbered, archive, classification));
    }
    // The harness's records of this desktop whose id starts with `prefix`.
    std::vector<std::string> heldWithPrefix(const std::string& prefix)
    {
        std::vector<std::string> ids;
        for (const auto& [id, record] : records())
            if (id.starts_with(prefix))
                ids.push_back(id);
        return ids;
    }
    void editTask(const std::string& id, const std::string& projectId, const std::string& label)
    {
        committed.insert(SyncDesktop::editTask(id, projectId, label));
    }

    int offlineRounds = 0;
    // Every queue item this client committed (the id is its operation id).
    std::set<std::string> committed;
};

void registerDevice(unsigned short port, const SignedIn& account, const std::string& deviceId)
{
    auto answer = harness::send(port, "POST", "/api/devices/register",
        Json {{"device_id", deviceId}, {"hostname", "host-" + deviceId}, {"device_name", "Desk " + deviceId},
            {"os", "Debian 12"}, {"platform", "linux"}, {"desktop_version", "1.0.0"}},
        account.token, {{"x-device-id", deviceId}});
    if (answer.status != 200)
        throw std::runtime_error("registering " + deviceId + ": " + answer.text);
}

// A desktop's sync side run in a process of its own over the desktop's
// database file (halvern_sync_desktop), to be killed outright.
class DesktopProcess {
public:
    DesktopProcess(const test::SyncDesktop& desktop, std::vector<std::string> extra)
    {
        std::vector<std::string> words {HALVERN_SYNC_DESKTOP_BIN, "--db", desktop.path().string(), "--url",
            desktop.url(), "--token", desktop.account.token, "--tenant", desktop.account.tenantId, "--user",
            desktop.account.userId, "--device", desktop.deviceId, "--now", desktop.clock.now().toString()};
        for (const auto& role : desktop.account.roles) {
            words.push_back("--role");
            words.push_back(role);
        }
        words.insert(words.end(), extra.begin(), extra.end());
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char*> argv;
            for (auto& word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        m_output = ::fdopen(fds[0], "r");
    }
    ~DesktopProcess()
    {
        kill();
        if (m_output)
            std::fclose(m_output);
    }

    // The queue items the process made, once it has started its cycle.
    std::vector<std::string> waitForCycle()
    {
        std::vector<std::string> queued;
        char line[512];
        while (std::fgets(line, sizeof line, m_output)) {
            std::string text(line);
            if (text.starts_with("queued "))
                queued.push_back(text.substr(7, text.find_last_not_of("\r\n") - 6));
            else if (text.starts_with("cycle"))
                return queued;
        }
        throw std::runtime_error("the desktop process ended before its cycle");
    }

    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    FILE* m_output = nullptr;
};

struct Figures {
    std::map<std::string, std::uint64_t> operations;
    std::map<std::string, std::uint64_t> faults;
    std::vector<std::string> violations;
};

} // namespace convergence_test

using namespace convergence_test;

// Several desktops edit shared and private records through a misbehaving
// network while the platform is killed and restarted, a desktop crashes
// mid-push (and its record is edited again before the lost push is found),
// a push's answers are lost twice over, pull pages carry entries that are
// no operation, a restricted device is sent records above its storage level
// and a device is blocked; once the faults stop, every change must be
// accounted for, applied once, and every desktop must hold what the
// platform holds.
TEST(ConvergenceTest, DesktopsConvergeOnThePlatformAfterFaults)
{
    const auto seed = environmentNumber("HALVERN_SOAK_SEED", 20261213);
    const auto rounds = static_cast<int>(environmentNumber("HALVERN_SOAK_ROUNDS", 12));
    std::mt19937_64 random(seed);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
    auto pick = [&](int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    SCOPED_TRACE("seed " + std::to_string(seed) + " (HALVERN_SOAK_SEED), rounds " + std::to_string(rounds));

    PlatformProcess platform;
    test::FaultProxy proxy(platform.port(), seed);
    Figures figures;

    auto marco = signIn(platform.port(), "marco.feeney@example.com", {"builder"});
    auto dana = signIn(platform.port(), "dana.whitlock@example.com", {"estimator", "admin"});
    auto sam = signIn(platform.port(), "sam.supplier@example.com", {"supplier"});
    const std::vector<std::pair<std::string, SignedIn>> seats {
        {"m1", marco}, {"m2", marco}, {"d1", dana}, {"s1", sam}};
    std::vector<std::unique_ptr<Client>> clients;
    for (const auto& [name, account] : seats) {
        auto deviceId = "cv-device-" + name;
        registerDevice(platform.port(), account, deviceId);
        clients.push_back(std::make_unique<Client>(name, account, deviceId, proxy.url()));
    }
    Client& blockedClient = *clients[1];
    Client& crashingClient = *clients[0];
    // The blocked device is also a restricted one until the administrator
    // approves it at the end: it may not hold sensitive records until then.
    Client& restrictedClient = *clients[1];
    restrictedClient.trust = policy::DeviceTrust::Restricted;
    auto deviceAction = [&](const std::string& deviceId, const std::string& action) {
        auto answer = harness::send(platform.port(), "POST", "/api/devices/" + deviceId + "/" + action, Json::object(),
            dana.token, {{"x-device-id", "cv-device-d1"}});
        ASSERT_EQ(answer.status, 200) << action << ": " << answer.text;
    };

    // The supplier is granted one project of the builder's workspace (and
    // so its tasks) to read, and nothing else.
    const std::string grantedProject = "cv-shared-0";
    auto granted = harness::send(platform.port(), "POST", "/api/sync/grants",
        Json {{"user_id", sam.userId}, {"scope_type", "PROJECT"}, {"scope_id", grantedProject}, {"access", "read"}},
        dana.token, {{"x-device-id", "cv-device-d1"}});
    ASSERT_EQ(granted.status, 201) << granted.text;

    // The shared records (projects, and tasks in two of them) exist
    // everywhere in the builder's workspace before the faults start.
    const int sharedCount = 5;
    const int taskCount = 4;
    auto taskProject = [&](int task) { return "cv-shared-" + std::to_string(task % 2); };
    for (int i = 0; i < sharedCount; ++i)
        clients[0]->edit("cv-shared-" + std::to_string(i), "Shared " + std::to_string(i));
    for (int i = 0; i < taskCount; ++i)
        clients[0]->editTask("cv-task-" + std::to_string(i), taskProject(i), "Task " + std::to_string(i));
    // Records a restricted device may not hold.
    const int sensitiveCount = 2;
    for (int i = 0; i < sensitiveCount; ++i)
        clients[0]->edit("cv-sensitive-" + std::to_string(i), "Sensitive " + std::to_string(i), false, false, "SENSITIVE");
    ASSERT_EQ(clients[0]->cycle().pushed, sharedCount + taskCount + sensitiveCount);
    for (auto& client : clients) {
        auto restored = client->loop->runSync(client->engine->bootstrapRestore(client->deviceId));
        ASSERT_TRUE(restored) << client->name << ": " << restored.error().message;
    }
    auto restrictedHolds = [&](const char* when) {
        for (const auto& id : restrictedClient.heldWithPrefix("cv-sensitive-"))
            figures.violations.push_back(restrictedClient.name + " (restricted) stored " + id + " " + when);
    };
    restrictedHolds("at its first restore");
    ++figures.faults["records above a restricted device's level"];

    test::FaultProxy::Faults faults;
    faults.drop = 0.04;
    faults.badGateway = 0.04;
    faults.unavailable = 0.04;
    faults.cutAfterApply = 0.06;
    faults.delay = 0.05;
    faults.delayBy = std::chrono::milliseconds(60);
    proxy.setFaults(faults);
    // Entries that are no operation in the next pull pages: each is parked
    // and the pulls go on.
    proxy.malformNextPulls(3);

    const int killRound = rounds / 3;
    const int lostDuplicateRound = (rounds * 2) / 3;
    const int crashRound = rounds / 2;
    const int blockRound = rounds / 4;
    int privateCounter = 0;
    std::set<std::string> refusedWhileBlocked;
    for (int round = 0; round < rounds; ++round) {
        for (auto& client : clients) {
            // The supplier may read what it is granted but write nothing
            // here: it only pulls, and must end up holding nothing of the
            // builder's workspace.
            bool supplier = client->account.userId == sam.userId;
            for (int n = supplier ? 0 : 1 + pick(3); n > 0; --n) {
                if (chance(0.2)) {
                    int task = pick(taskCount);
                    client->editTask("cv-task-" + std::to_string(task), taskProject(task),
                        client->name + " task r" + std::to_string(round) + " #" + std::to_string(n));
                    ++figures.operations["shared task edits"];
                } else if (chance(0.6)) {
                    auto id = "cv-shared-" + std::to_string(pick(sharedCount));
                    bool archive = chance(0.08);
                    client->edit(
                        id, client->name + " r" + std::to_string(round) + " #" + std::to_string(n), false, archive);
                    ++figures.operations[archive ? "shared archives" : "shared edits"];
                } else {
                    auto id = "cv-" + client->name + "-" + std::to_string(pick(++privateCounter % 4 + 1));
                    bool numbered = chance(0.3);
                    client->edit(id, client->name + " private r" + std::to_string(round), numbered);
                    ++figures.operations["private edits"];
                }
            }
            // Offline spells: the edits above wait in the queue.
            if (client->offlineRounds > 0 && --client->offlineRounds == 0)
                client->online = true;
            else if (client->online && chance(0.12)) {
                client->online = false;
                client->offlineRounds = 1 + pick(2);
                ++figures.operations["offline spells"];
            }
        }

        if (round == blockRound) {
            deviceAction(blockedClient.deviceId, "block");
            ++figures.faults["device blocked"];
        }

        if (round == killRound) {
            // The platform dies while a push is on the wire.
            auto& pusher = *clients[2];
            pusher.online = true;
            for (int i = 0; i < 4; ++i)
                pusher.edit("cv-d1-kill-" + std::to_string(i), "Pushed across a platform crash");
            auto slow = faults;
            slow.delay = 1;
            slow.delayBy = std::chrono::milliseconds(150);
            proxy.setFaults(slow);
            std::thread killer([&, after = 100 + pick(200)] {
                std::this_thread::sleep_for(std::chrono::milliseconds(after));
                platform.kill();
            });
            auto stats = pusher.cycle();
            killer.join();
            figures.operations["pushes failed by the platform crash"] += stats.failed;
            ++figures.faults["platform killed"];
            platform.start();
            proxy.setUpstream(platform.port());
            proxy.setFaults(faults);
        }

        if (round == crashRound) {
            // The desktop's process is killed outright while its push is
            // held up on the wire; started again over the same file, it
            // finds the item it had marked as being sent once its clock
            // passes the stale limit.
            auto& client = crashingClient;
            client.close();
            auto slow = faults;
            slow.drop = slow.badGateway = slow.unavailable = slow.cutAfterApply = 0;
            slow.delay = 1;
            slow.delayBy = std::chrono::milliseconds(800);
            proxy.setFaults(slow);
            DesktopProcess process(client, {"--edit", "cv-m1-crash=Written just before a crash"});
            for (const auto& id : process.waitForCycle())
                client.committed.insert(id);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            process.kill();
            proxy.setFaults(faults);
            client.online = true;
            client.open();
            auto stuck = client.items({SyncStatus::Syncing});
            EXPECT_FALSE(stuck.empty()) << "the kill came while an item was being sent";
            figures.operations["items left mid-push by the kill"] += stuck.size();
            // The person edits the record whose push was cut off again
            // before the lost push is found: the later change waits for the
            // earlier one, whose outcome is unknown, so the older copy never
            // lands on top of it.
            if (!stuck.empty()) {
                const auto& cut = stuck.front();
                std::string again;
                if (cut.recordType == "task") {
                    auto task = client.repos->entities.get("TASK", database::EntityId(cut.recordId)).value();
                    again = client.SyncDesktop::editTask(cut.recordId, task ? task->projectId.value_or("") : "",
                        "Edited again after the crash");
                } else {
                    again = client.SyncDesktop::edit(cut.recordId, "Edited again after the crash");
                }
                client.committed.insert(again);
                client.cycle();
                auto held = client.repos->sync.get(again).value();
                if (!held || held->status != syncStatusKey(SyncStatus::Pending))
                    figures.violations.push_back("the edit after the crash (" + (held ? held->status : "gone")
                        + ") was not held back behind the push the crash cut off");
                ++figures.operations["edits held behind a push cut off by a crash"];
            }
            client.clock.advance(SyncEngine::kStaleAfter + std::chrono::seconds(1));
            ++figures.faults["desktop process killed mid-push"];
        }

        if (round == lostDuplicateRound) {
            // A push is applied and its answer lost; the repeat is answered
            // DUPLICATE and that answer is lost too; the third try hears it.
            // The record's version must end where the platform's is, so the
            // next edit is taken rather than meeting this device's own change.
            auto& pusher = *clients[2];
            pusher.online = true;
            proxy.setFaults({});
            pusher.cycle();
            auto id = pusher.SyncDesktop::edit("cv-d1-dup", "Pushed, answer lost twice");
            pusher.committed.insert(id);
            proxy.cutNextAnswers("/api/sync/push", 2);
            pusher.cycle();
            for (int again = 0; again < 2; ++again)
                (void)pusher.loop->runSync(pusher.engine->retry(id));
            auto heard = pusher.repos->sync.get(id).value();
            if (!heard || heard->status != syncStatusKey(SyncStatus::Complete))
                figures.violations.push_back("the push whose answers were lost was not settled by its DUPLICATE");
            pusher.edit("cv-d1-dup", "Edited after the duplicate");
            auto after = pusher.cycle(true);
            if (after.conflicts > 0)
                figures.violations.push_back("the edit after a lost DUPLICATE met this device's own change");
            figures.faults["answers lost (push and its DUPLICATE)"] += 2;
            proxy.setFaults(faults);
        }

        for (auto& client : clients) {
            if (!client->online)
                continue;
            auto stats = client->cycle();
            figures.operations["pushed"] += stats.pushed;
            figures.operations["conflicts met"] += stats.conflicts;
            figures.operations["push failures"] += stats.failed;
            figures.operations["pulled"] += stats.pulled;
            if (client.get() == &blockedClient && round >= blockRound)
                for (const auto& item : client->items({SyncStatus::Failed}))
                    if (item.error && item.error->find("blocked") != std::string::npos)
                        refusedWhileBlocked.insert(item.id);
        }
    }

    // The blocked device's pushes were refused while it was blocked.
    EXPECT_FALSE(refusedWhileBlocked.empty()) << "the blocked device's pushes were refused";
    figures.operations["changes refused to the blocked device"] = refusedWhileBlocked.size();

    restrictedHolds("while restricted");

    // Quiescence: the network behaves, the administrator approves the device
    // again (and so trusts it: the records above its old level now come),
    // every desktop is online and syncs until nothing is left; every
    // conflict keeps the platform's copy.
    proxy.setFaults({});
    deviceAction(blockedClient.deviceId, "approve");
    restrictedClient.trust = policy::DeviceTrust::Trusted;
    for (auto& client : clients)
        client->online = true;
    for (int pass = 0; pass < 8; ++pass) {
        bool settled = true;
        for (auto& client : clients) {
            for (const auto& item : client->items({SyncStatus::Failed}))
                if (item.attempts >= SyncEngine::kMaxAttempts)
                    ASSERT_TRUE(client->repos->sync.update(item.id, Json {{"attempts", 0}}));
            auto stats = client->cycle(true);
            figures.operations["pushed"] += stats.pushed;
            figures.operations["pulled"] += stats.pulled;
            for (const auto& item : client->items({SyncStatus::Conflict})) {
                // Without the platform's copy at hand the conflict stays open
                // until a cycle has fetched it.
                auto kept = client->engine->resolveConflict(item.id, ConflictResolutionChoice::Remote);
                if (!kept) {
                    ++figures.operations["conflicts waiting for the platform's copy"];
                    settled = false;
                    continue;
                }
                ASSERT_TRUE(*kept);
                ++figures.operations["conflicts resolved (kept remote)"];
            }
            if (stats.pushed || stats.pulled || stats.conflicts || stats.failed)
                settled = false;
        }
        if (settled && pass > 0)
            break;
    }
    auto counts = proxy.counts();
    figures.faults["dropped"] = counts.dropped;
    figures.faults["502"] = counts.badGateways;
    figures.faults["503"] = counts.unavailable;
    figures.faults["cut after apply"] = counts.cut;
    figures.faults["delayed"] = counts.delayed;
    figures.faults["pull pages with an entry that is no operation"] = counts.malformedPulls;
    std::int64_t parked = 0;
    for (auto& client : clients)
        parked += sync::ParkedOperations::count(*client->repos).value();
    figures.operations["pulled entries parked"] = static_cast<std::uint64_t>(parked);
    if (counts.malformedPulls == 0 || parked == 0 || parked > static_cast<std::int64_t>(counts.malformedPulls))
        figures.violations.push_back("pulled entries that are no operation: " + std::to_string(counts.malformedPulls)
            + " sent, " + std::to_string(parked) + " parked");
    figures.operations["requests forwarded"] = counts.forwarded;

    for (auto& client : clients)
        client->close();
    platform.kill();

    // Every change is on the platform, or was decided (kept remote,
    // folded into a later change of the same record), or is still shown.
    std::set<std::string> onPlatform;
    std::map<std::string, std::uint64_t> operationCount;
    for (const auto& row : rowsOf(platform.syncDatabase(), "SELECT operation_id FROM sync_operations")) {
        auto id = row["operation_id"].get<std::string>();
        onPlatform.insert(id);
        ++operationCount[id];
    }
    for (const auto& [id, count] : operationCount)
        if (count > 1)
            figures.violations.push_back("operation " + id + " applied " + std::to_string(count) + " times");

    for (auto& client : clients) {
        client->open();
        for (const auto& id : client->committed) {
            auto item = client->repos->sync.get(id).value();
            // Nothing here keeps the local copy (which renews an item's id),
            // so every committed item must still be there.
            if (!item) {
                figures.violations.push_back(client->name + ": change " + id + " is gone from the queue");
                continue;
            }
            bool accounted = onPlatform.count(id)
                || item->status == syncStatusKey(SyncStatus::Conflict)
                || item->status == syncStatusKey(SyncStatus::Failed)
                || (item->status == syncStatusKey(SyncStatus::Complete)
                    && (item->error == SyncEngine::kResolvedRemoteError
                        || item->error == ChangeQueue::kSupersededError));
            if (!accounted)
                figures.violations.push_back(client->name + ": change " + id + " (" + item->status + ", "
                    + item->error.value_or("") + ") is neither on the platform nor shown");
        }
        auto left = client->items({SyncStatus::Pending, SyncStatus::Syncing, SyncStatus::Failed, SyncStatus::Conflict});
        if (!left.empty())
            figures.violations.push_back(client->name + ": " + std::to_string(left.size()) + " items left in the queue");
    }

    // Every desktop of a workspace holds the platform's version and payload
    // of every record, and nothing of another workspace.
    std::map<std::string, std::map<std::string, Held>> platformRecords;
    // The records the supplier may hold: the granted project and its tasks.
    std::map<std::string, Held> grantedRecords;
    std::map<std::string, std::string> numberHolders;
    for (const auto& row : rowsOf(platform.syncDatabase(),
             "SELECT tenant_id, entity_type, entity_id, version, payload FROM sync_entities "
             "WHERE lower(entity_type) IN ('project', 'task') AND entity_id LIKE 'cv-%'")) {
        auto payload = Json::parse(row["payload"].get<std::string>());
        bool project = row["entity_type"].get<std::string>() == "project";
        auto data = payload.value("data", Json::object());
        Held record {row["version"].get<std::int64_t>(), payload.value("name", ""),
            payload["code"].is_string() ? payload["code"].get<std::string>() : "",
            project ? payload.value("status", "") : data.value("status", "")};
        auto id = row["entity_id"].get<std::string>();
        platformRecords[row["tenant_id"].get<std::string>()][id] = record;
        if (project ? id == grantedProject : payload.value("projectId", "") == grantedProject)
            grantedRecords[id] = record;
        if (record.code.starts_with("DRAFT-"))
            figures.violations.push_back(id + " was never given a number");
        else if (!record.code.empty()) {
            ++figures.operations["numbers assigned"];
            auto [holder, fresh] = numberHolders.emplace(row["tenant_id"].get<std::string>() + record.code, id);
            if (!fresh)
                figures.violations.push_back(record.code + " was given to " + holder->second + " and " + id);
        }
    }
    if (grantedRecords.size() < 2)
        figures.violations.push_back("the granted project and its tasks are missing on the platform");
    figures.operations["records granted to the supplier"] = grantedRecords.size();
    for (auto& client : clients) {
        auto held = client->records();
        // The supplier holds what it was granted and nothing else of the
        // builder's workspace; everyone else holds the whole workspace.
        const auto& expected = client->account.userId == sam.userId ? grantedRecords
                                                                     : platformRecords[client->account.tenantId];
        for (const auto& [id, record] : expected)
            if (held[id] != record)
                figures.violations.push_back(client->name + ": " + id + " is " + held[id].text()
                    + ", the platform has " + record.text());
        for (const auto& [id, record] : held)
            if (!expected.count(id))
                figures.violations.push_back(client->name + ": holds " + id + ", which it may not hold");
    }

    std::cout << "convergence: seed " << seed << ", rounds " << rounds << ", clients " << clients.size() << "\n";
    std::cout << "  operations:";
    for (const auto& [name, count] : figures.operations)
        std::cout << " " << name << "=" << count << ";";
    std::cout << "\n  faults:";
    for (const auto& [name, count] : figures.faults)
        std::cout << " " << name << "=" << count << ";";
    std::cout << "\n  violations: " << figures.violations.size() << "\n";
    for (const auto& violation : figures.violations)
        std::cout << "    " << violation << "\n";
    EXPECT_TRUE(figures.violations.empty()) << "replay with HALVERN_SOAK_SEED=" << seed
                                            << " HALVERN_SOAK_ROUNDS=" << rounds;
}

namespace convergence_test {

// Two desktops of one builder over the in-process platform, for the
// sequences the long run above found going wrong, each replayed alone.
class TwoDesktopsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        platform = new harness::DemoPlatform(std::chrono::seconds(3600));
        marco = new SignedIn(signIn(platform->port(), "marco.feeney@example.com", {"builder"}));
    }
    static void TearDownTestSuite()
    {
        delete marco;
        delete platform;
    }

    // Two desktops that both hold `id` at version 1.
    std::pair<std::unique_ptr<Client>, std::unique_ptr<Client>> desktops(const std::string& id)
    {
        auto name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        registerDevice(platform->port(), *marco, name + "-a");
        registerDevice(platform->port(), *marco, name + "-b");
        auto a = std::make_unique<Client>("a", *marco, name + "-a", platform->url());
        auto b = std::make_unique<Client>("b", *marco, name + "-b", platform->url());
        a->edit(id, "First");
        EXPECT_EQ(a->cycle().pushed, 1);
        b->cycle();
        EXPECT_EQ(b->projects()[id], std::make_pair(std::int64_t {1}, std::string("First")));
        return {std::move(a), std::move(b)};
    }

    static inline harness::DemoPlatform* platform = nullptr;
    static inline SignedIn* marco = nullptr;
};

} // namespace convergence_test

TEST_F(TwoDesktopsTest, EditsFoldedIntoOnePushTakeThePlatformsVersion)
{
    auto [a, b] = desktops("cv-fold");
    // Two edits before a cycle reach the platform as one change (v2), while
    // the local count went to v3; the other desktop's next change (v3) must
    // still be taken.
    a->edit("cv-fold", "A once");
    a->edit("cv-fold", "A twice");
    EXPECT_EQ(a->cycle().pushed, 1);
    EXPECT_EQ(a->projects()["cv-fold"], std::make_pair(std::int64_t {2}, std::string("A twice")));
    b->cycle();
    b->edit("cv-fold", "B after");
    EXPECT_EQ(b->cycle().pushed, 1);
    a->cycle();
    EXPECT_EQ(a->projects()["cv-fold"], std::make_pair(std::int64_t {3}, std::string("B after")));
}

TEST_F(TwoDesktopsTest, AChangeHeldBackOverAConflictArrivesOnceItIsDecided)
{
    auto [a, b] = desktops("cv-held");
    b->edit("cv-held", "B v2");
    EXPECT_EQ(b->cycle().pushed, 1);
    a->edit("cv-held", "A in conflict");
    EXPECT_EQ(a->cycle().conflicts, 1);
    // B moves on while A's conflict is open: A's pull holds v3 back.
    b->edit("cv-held", "B v3");
    EXPECT_EQ(b->cycle().pushed, 1);
    a->cycle();
    auto conflict = a->items({SyncStatus::Conflict});
    ASSERT_EQ(conflict.size(), 1u);
    ASSERT_TRUE(a->engine->resolveConflict(conflict[0].id, ConflictResolutionChoice::Remote).value());
    a->cycle();
    EXPECT_EQ(a->projects()["cv-held"], std::make_pair(std::int64_t {3}, std::string("B v3")));
}

TEST_F(TwoDesktopsTest, KeepingTheRemoteCopyLeavesALaterPushedChange)
{
    auto [a, b] = desktops("cv-later");
    b->edit("cv-later", "B v2");
    EXPECT_EQ(b->cycle().pushed, 1);
    a->edit("cv-later", "A refused");
    EXPECT_EQ(a->cycle().conflicts, 1);
    // A edits again; the new change is sent on its own and taken as v3.
    a->edit("cv-later", "A taken");
    EXPECT_EQ(a->cycle().pushed, 1);
    auto conflict = a->items({SyncStatus::Conflict});
    ASSERT_EQ(conflict.size(), 1u);
    ASSERT_TRUE(a->engine->resolveConflict(conflict[0].id, ConflictResolutionChoice::Remote).value());
    a->cycle();
    b->cycle();
    EXPECT_EQ(a->projects()["cv-later"], std::make_pair(std::int64_t {3}, std::string("A taken")));
    EXPECT_EQ(b->projects()["cv-later"], std::make_pair(std::int64_t {3}, std::string("A taken")));
}

TEST_F(TwoDesktopsTest, AnEditAfterAPushCutOffByACrashWaitsForThatPush)
{
    auto [a, b] = desktops("cv-crash-held");
    struct Case {
        const char* name;
        std::string id;
        bool appliedBeforeTheCrash;
    };
    // The platform took the cut-off push (and answers its repeat DUPLICATE),
    // or never saw it (a creation, which a later change would otherwise
    // overtake and then be overwritten by).
    const Case cases[] = {{"applied", "cv-crash-held", true}, {"never arrived", "cv-crash-new", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lost = a->SyncDesktop::edit(c.id, std::string("Lost push ") + c.name);
        if (c.appliedBeforeTheCrash)
            ASSERT_EQ(a->cycle().pushed, 1);
        // The process died with the push in flight: the item stays SYNCING.
        ASSERT_TRUE(a->repos->sync.update(lost, Json {{"status", "SYNCING"}, {"remoteVersion", nullptr}}));
        a->edit(c.id, "After the crash");
        a->cycle();
        EXPECT_EQ(a->repos->sync.get(lost).value()->status, "SYNCING");
        EXPECT_EQ(a->items({SyncStatus::Pending}).size(), 1u) << "the later change waits";

        a->clock.advance(SyncEngine::kStaleAfter + std::chrono::seconds(1));
        a->cycle();
        EXPECT_TRUE(a->items({SyncStatus::Pending, SyncStatus::Syncing, SyncStatus::Conflict}).empty());
        a->edit(c.id, "Later still");
        auto stats = a->cycle();
        EXPECT_EQ(stats.pushed, 1);
        EXPECT_EQ(stats.conflicts, 0) << "the record's version went back below the platform's";
        b->cycle();
        EXPECT_EQ(b->projects()[c.id].second, "Later still");
        EXPECT_EQ(b->projects()[c.id], a->projects()[c.id]);
    }
}

TEST_F(TwoDesktopsTest, KeepingTheRemoteCopyWaitsForThePlatformsCopy)
{
    auto [a, b] = desktops("cv-no-copy");
    b->edit("cv-no-copy", "B v2");
    EXPECT_EQ(b->cycle().pushed, 1);
    a->edit("cv-no-copy", "A in conflict");
    EXPECT_EQ(a->cycle().conflicts, 1);
    auto conflict = a->items({SyncStatus::Conflict});
    ASSERT_EQ(conflict.size(), 1u);
    // The platform's copy could not be fetched when the conflict arrived.
    ASSERT_TRUE(a->repos->sync.update(conflict[0].id, Json {{"remotePayload", nullptr}}));
    auto kept = a->engine->resolveConflict(conflict[0].id, ConflictResolutionChoice::Remote);
    ASSERT_FALSE(kept);
    EXPECT_EQ(a->repos->sync.get(conflict[0].id).value()->status, "CONFLICT");
    EXPECT_EQ(a->projects()["cv-no-copy"].second, "A in conflict");

    a->cycle(); // fetches the copy
    ASSERT_TRUE(a->engine->resolveConflict(conflict[0].id, ConflictResolutionChoice::Remote).value());
    a->cycle();
    EXPECT_EQ(a->projects()["cv-no-copy"], std::make_pair(std::int64_t {2}, std::string("B v2")));
}

TEST_F(TwoDesktopsTest, AnEntryThatIsNoOperationIsParkedAndThePullGoesOn)
{
    auto [a, b] = desktops("cv-parked");
    test::FaultProxy proxy(platform->port(), 7);
    auto name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    registerDevice(platform->port(), *marco, name + "-c");
    Client c("c", *marco, name + "-c", proxy.url());
    a->edit("cv-parked", "A v2");
    a->edit("cv-parked-2", "Another");
    EXPECT_EQ(a->cycle().pushed, 2);

    proxy.malformNextPulls(1);
    c.cycle();
    EXPECT_EQ(c.projects()["cv-parked"], std::make_pair(std::int64_t {2}, std::string("A v2")));
    EXPECT_EQ(c.projects()["cv-parked-2"].second, "Another");
    auto parked = sync::ParkedOperations::list(*c.repos, 10, std::nullopt).value();
    ASSERT_EQ(parked.items.size(), 1u);
    EXPECT_EQ(parked.items[0].operationId, "malformed-1");
    EXPECT_NE(parked.items[0].reason.find("entity_version"), std::string::npos) << parked.items[0].reason;
    EXPECT_EQ(Json::parse(parked.items[0].raw)["entity_version"], "two") << "kept whole";

    // The pull moved on: later changes arrive; the entry cannot be taken
    // again as it is, and is discarded.
    a->edit("cv-parked", "A v3");
    EXPECT_EQ(a->cycle().pushed, 1);
    c.cycle();
    EXPECT_EQ(c.projects()["cv-parked"].second, "A v3");
    EXPECT_FALSE(c.engine->retryParked(parked.items[0].id));
    EXPECT_TRUE(c.engine->discardParked(parked.items[0].id).value());
    EXPECT_EQ(sync::ParkedOperations::count(*c.repos).value(), 0);
}

TEST_F(TwoDesktopsTest, RecordsAboveTheDevicesLevelAreNeverWrittenUntilItsTrustRises)
{
    auto [a, b] = desktops("cv-level-standard");
    b->trust = policy::DeviceTrust::Restricted;
    a->edit("cv-level-sensitive", "Payroll figures", false, false, "SENSITIVE");
    a->edit("cv-level-standard", "Site diary");
    EXPECT_EQ(a->cycle().pushed, 2);
    b->cycle();
    EXPECT_EQ(b->projects()["cv-level-standard"].second, "Site diary");
    EXPECT_TRUE(rowsOf(b->path(), "SELECT id FROM projects WHERE id = 'cv-level-sensitive'").empty())
        << "never written, not merely hidden";

    b->trust = policy::DeviceTrust::Trusted;
    b->cycle();
    EXPECT_EQ(b->projects()["cv-level-sensitive"], std::make_pair(std::int64_t {1}, std::string("Payroll figures")));
}
