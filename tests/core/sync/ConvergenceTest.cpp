#include "TestSupport.h"
#include "base/EventLoop.h"
#include "database/Database.h"
#include "database/Migrations.h"
#include "http/HttpClient.h"
#include "server/PlatformHarness.h"
#include "support/FaultProxy.h"
#include "support/RepositoryWriteKey.h"
#include "sync/ChangeQueue.h"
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

struct SignedIn {
    std::string userId;
    std::string tenantId;
    std::string token;
    std::vector<std::string> roles;
};

SignedIn signIn(unsigned short port, const std::string& email, std::vector<std::string> roles)
{
    auto answer = harness::post(port, "/auth/login",
        Json {{"email", email}, {"password", harness::kDemoPassword}, {"client_id", "kkcyjur_slnpwia"}});
    if (answer.status != 200)
        throw std::runtime_error("signing in " + email + ": " + answer.text);
    return {answer.body["user"]["id"].get<std::string>(), answer.body["tenant_id"].get<std::string>(),
        answer.body["access_token"].get<std::string>(), roles};
}

std::vector<Json> rowsOf(const std::filesystem::path& file, const std::string& sql, database::Params params = {})
{
    auto db = database::Database::open(file);
    if (!db)
        throw std::runtime_error("opening " + file.string() + ": " + db.error().message);
    auto rows = (*db)->select(sql, params);
    if (!rows)
        throw std::runtime_error(sql + ": " + rows.error().message);
    return std::move(*rows);
}

// What a desktop or the platform holds of one record.
struct Held {
    std::int64_t version = 0;
    std::string name;
    std::string code;
    std::string status;
    bool operator==(const Held&) const = default;
    std::string text() const
    {
        return "v" + std::to_string(version) + " \"" + name + "\" " + code + " " + status;
    }
};

// One desktop: its own database file, loop, HTTP client, change queue and
// engine, which can all be thrown away mid-push and opened again over the
// same file, as a desktop that crashed and was started again.
class Client {
public:
    Client(std::string name, SignedIn account, std::string deviceId, std::string proxyUrl)
        : name(std::move(name)), account(std::move(account)), deviceId(std::move(deviceId)),
          m_proxyUrl(std::move(proxyUrl))
    {
        open();
    }
    ~Client() { close(); }

    void open()
    {
        auto opened = database::Database::open(m_dir / std::string(database::kHalvernDatabaseFile));
        if (!opened)
            throw std::runtime_error(opened.error().message);
        auto db = std::move(opened.value());
        auto migrated = database::applyMigrations(*db, database::migrationsFor(database::kHalvernConnection), clock);
        if (!migrated)
            throw std::runtime_error(migrated.error().message);
        repos = std::make_unique<database::Repositories>(database::RepositoryKind::Sqlite, std::move(db), clock);
        loop = std::make_unique<EventLoop>();
        if (!loop->startThread())
            throw std::runtime_error("no core thread");
        http = std::make_unique<http::HttpClient>();
        SyncEngineOptions options;
        options.repositories = [this]() -> Result<database::Repositories*> { return repos.get(); };
        options.transport = [this] {
            return std::make_shared<PlatformSyncTransport>(
                *http, [url = m_proxyUrl] { return url; },
                [token = account.token]() -> Task<std::optional<std::string>> { co_return token; },
                [this]() -> std::optional<SyncContext> {
                    return SyncContext {account.tenantId, account.userId, deviceId};
                },
                m_systemClock);
        };
        options.isOnline = [this] { return online.load(); };
        options.getDeviceId = [this]() -> std::optional<std::string> { return deviceId; };
        options.session = [this] { return SyncSessionIdentity {account.userId, account.roles}; };
        engine = std::make_unique<SyncEngine>(*loop, queue, clock, std::move(options));
    }

    // Throws everything away without letting a running cycle finish: the
    // loop stops where it is, the transfer in flight is abandoned and what
    // the engine had not stored is lost.
    void close()
    {
        if (!loop)
            return;
        std::promise<void> stopped;
        loop->post([&] {
            loop->stop();
            stopped.set_value();
        });
        stopped.get_future().wait();
        http.reset();
        loop.reset();
        engine.reset();
        repos.reset();
    }

    // Edits a project as the workspace would: the local write (its version
    // goes up by one) and the queued change based on the version edited.
    // A numbered record is created with a provisional code that the
    // platform replaces with the next number of its scheme.
    // An archiving edit moves the record to the archived status.
    void edit(const std::string& id, const std::string& label, bool numbered = false, bool archive = false)
    {
        auto key = test::RepositoryWriteKey::key();
        auto existing = repos->projects.get(id).value();
        database::Project project;
        if (existing) {
            project = *existing;
        } else {
            project.id = id;
            project.orgId = account.tenantId;
            project.version = 0;
            if (numbered) {
                project.code = "DRAFT-" + id;
                project.numberProvisional = true;
            }
        }
        auto basedOn = existing ? existing->version : 1;
        project.name = label;
        if (archive)
            project.status = "archived";
        auto stored = existing ? repos->projects.upsertLocal(key, project).value()
                               : repos->projects.upsertFromSync(key, [&] {
                                     auto created = project;
                                     created.version = 1;
                                     created.updatedAt = clock.now().toString();
                                     return created;
                                 }())
                                     .value();
        auto queued = engine->enqueue({"project", id, existing ? SyncOperation::Update : SyncOperation::Create,
            basedOn, account.userId, stored.toJson()});
        if (!queued)
            throw std::runtime_error("enqueue: " + queued.error().message);
        committed.insert(queued->id);
    }

    SyncCycleStats cycle(bool includeFailed = false)
    {
        return loop->runSync(engine->runOnce({includeFailed})).value_or(SyncCycleStats {});
    }

    std::vector<database::SyncQueueItem> items(std::vector<SyncStatus> statuses)
    {
        return repos->sync.oldestFirst(statuses, std::numeric_limits<std::int64_t>::max()).value();
    }

    // id -> {version, name} of the harness's records.
    std::map<std::string, std::pair<std::int64_t, std::string>> projects()
    {
        std::map<std::string, std::pair<std::int64_t, std::string>> out;
        for (const auto& [id, record] : records())
            out[id] = {record.version, record.name};
        return out;
    }

    std::filesystem::path path() const { return m_dir / std::string(database::kHalvernDatabaseFile); }

    std::map<std::string, Held> records()
    {
        std::map<std::string, Held> out;
        for (const auto& row : rowsOf(m_dir / std::string(database::kHalvernDatabaseFile),
                 "SELECT id, version, name, code, status FROM projects WHERE id LIKE 'cv-%'"))
            out[row["id"].get<std::string>()] = {row["version"].get<std::int64_t>(), row["name"].get<std::string>(),
                row["code"].is_string() ? row["code"].get<std::string>() : "", row["status"].get<std::string>()};
        return out;
    }

    std::string name;
    SignedIn account;
    std::string deviceId;
    std::atomic<bool> online {true};
    int offlineRounds = 0;
    ManualClock clock {*Timestamp::parse("2026-03-02T09:15:00Z")};
    ChangeQueue queue;
    std::unique_ptr<database::Repositories> repos;
    std::unique_ptr<EventLoop> loop;
    std::unique_ptr<http::HttpClient> http;
    std::unique_ptr<SyncEngine> engine;
    // Every queue item this client committed (the id is its operation id).
    std::set<std::string> committed;

private:
    test::TempDir m_dir;
    std::string m_proxyUrl;
    SystemClock m_systemClock;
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

struct Figures {
    std::map<std::string, std::uint64_t> operations;
    std::map<std::string, std::uint64_t> faults;
    std::vector<std::string> violations;
};

} // namespace convergence_test

using namespace convergence_test;

// Several desktops edit shared and private records through a misbehaving
// network while the platform is killed and restarted, a desktop crashes
// mid-push and a device is blocked; once the faults stop, every change must
// be accounted for, applied once, and every desktop must hold what the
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
    auto deviceAction = [&](const std::string& deviceId, const std::string& action) {
        auto answer = harness::send(platform.port(), "POST", "/api/devices/" + deviceId + "/" + action, Json::object(),
            dana.token, {{"x-device-id", "cv-device-d1"}});
        ASSERT_EQ(answer.status, 200) << action << ": " << answer.text;
    };

    // The shared records exist everywhere in the builder's workspace
    // before the faults start.
    const int sharedCount = 5;
    for (int i = 0; i < sharedCount; ++i)
        clients[0]->edit("cv-shared-" + std::to_string(i), "Shared " + std::to_string(i));
    ASSERT_EQ(clients[0]->cycle().pushed, sharedCount);
    for (auto& client : clients) {
        auto restored = client->loop->runSync(client->engine->bootstrapRestore(client->deviceId));
        ASSERT_TRUE(restored) << client->name << ": " << restored.error().message;
    }

    test::FaultProxy::Faults faults;
    faults.drop = 0.04;
    faults.badGateway = 0.04;
    faults.unavailable = 0.04;
    faults.cutAfterApply = 0.06;
    faults.delay = 0.05;
    faults.delayBy = std::chrono::milliseconds(60);
    proxy.setFaults(faults);

    const int killRound = rounds / 3;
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
                if (chance(0.6)) {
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
            // The desktop dies while its push is held up on the wire; the
            // item it had marked as being sent is found again once the
            // reopened engine's clock passes the stale limit.
            auto& client = crashingClient;
            client.online = true;
            client.edit("cv-m1-crash", "Written just before a crash");
            auto slow = faults;
            slow.drop = slow.badGateway = slow.unavailable = slow.cutAfterApply = 0;
            slow.delay = 1;
            slow.delayBy = std::chrono::milliseconds(800);
            proxy.setFaults(slow);
            client.loop->spawnDetached([](SyncEngine* engine) -> Task<void> {
                co_await engine->runOnce({});
            }(client.engine.get()));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            client.close();
            proxy.setFaults(faults);
            client.open();
            auto stuck = client.items({SyncStatus::Syncing});
            EXPECT_FALSE(stuck.empty()) << "the crash came while an item was being sent";
            figures.operations["items left mid-push by the crash"] += stuck.size();
            client.clock.advance(SyncEngine::kStaleAfter + std::chrono::seconds(1));
            ++figures.faults["desktop crashed mid-push"];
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

    // Quiescence: the network behaves, the administrator approves the device
    // again, every desktop is online and syncs until nothing is left; every
    // conflict keeps the platform's copy.
    proxy.setFaults({});
    deviceAction(blockedClient.deviceId, "approve");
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
                ASSERT_TRUE(client->engine->resolveConflict(item.id, ConflictResolutionChoice::Remote).value());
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
    std::map<std::string, std::string> numberHolders;
    for (const auto& row : rowsOf(platform.syncDatabase(),
             "SELECT tenant_id, entity_id, version, payload FROM sync_entities WHERE entity_type = 'project'")) {
        auto payload = Json::parse(row["payload"].get<std::string>());
        Held record {row["version"].get<std::int64_t>(), payload.value("name", ""),
            payload["code"].is_string() ? payload["code"].get<std::string>() : "", payload.value("status", "")};
        auto id = row["entity_id"].get<std::string>();
        platformRecords[row["tenant_id"].get<std::string>()][id] = record;
        if (record.code.starts_with("DRAFT-"))
            figures.violations.push_back(id + " was never given a number");
        else if (!record.code.empty()) {
            ++figures.operations["numbers assigned"];
            auto [holder, fresh] = numberHolders.emplace(row["tenant_id"].get<std::string>() + record.code, id);
            if (!fresh)
                figures.violations.push_back(record.code + " was given to " + holder->second + " and " + id);
        }
    }
    auto& supplierClient = *clients[3];
    // The supplier's restore was sent records; none may be kept (below).
    auto restoreLine = rowsOf(supplierClient.path(),
        "SELECT message FROM sync_events WHERE direction = 'pull' AND message LIKE 'Pulled % changed records%'");
    EXPECT_FALSE(restoreLine.empty()) << "the supplier's restore was sent the workspace's records";
    figures.operations["supplier restore lines"] = restoreLine.size();
    for (auto& client : clients) {
        auto held = client->records();
        // The supplier was granted none of the builder's records.
        const auto& expected = client->account.userId == sam.userId ? std::map<std::string, Held> {}
                                                                     : platformRecords[client->account.tenantId];
        for (const auto& [id, record] : expected)
            if (id.starts_with("cv-") && held[id] != record)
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
