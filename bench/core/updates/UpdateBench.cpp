// What installing an update costs: the download from the reference platform
// on loopback, the signature check and the swap into the per-user layout
// (unpack, self-check, link switch). With HALVERN_BENCH_PACKAGE set to the
// per-user package scripts/package.sh builds, that package is measured;
// otherwise a stand-in of about 20 MB with a scripted binary.
#include "TestSupport.h"
#include "base/Clock.h"
#include "http/HttpClient.h"
#include "server/PlatformServer.h"
#include "server/releases/ReleaseFolder.h"
#include "server/sync/SqliteSyncStore.h"
#include "updates/Minisign.h"
#include "updates/Updater.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <thread>

namespace {

using namespace halvern;
namespace fs = std::filesystem;

// This creates the parent folders and overwrites the file with text in binary mode. For scripts it
// sets mode 0755 so the layout can run them, and the chmod result is not checked.
void benchWrite(const fs::path& path, const std::string& text, bool executable = false)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (executable)
        ::chmod(path.c_str(), 0755);
}

// This builds everything one install needs: a signed package in a releases folder, a platform
// server that serves it on a loopback port, and an updater for a per-user install at 0.0.1. The
// server and the client each run their own event loop on their own thread.
struct UpdateBenchWorld {
    UpdateBenchWorld()
    {
        auto releases = dir / "releases";
        fs::create_directories(releases);
        const char* given = std::getenv("HALVERN_BENCH_PACKAGE");
        fs::path package;
        if (given && *given) {
            package = releases / fs::path(given).filename();
            fs::copy_file(given, package, fs::copy_options::overwrite_existing);
            // The version is taken from the file name by dropping a fixed eight-character prefix
            // and everything from '-linux' on. It relies on the name following that pattern.
            version = package.filename().string().substr(8, package.filename().string().find("-linux") - 8);
        } else {
            version = "1.1.0";
            auto tree = dir / "build" / "halvern-1.1.0";
            benchWrite(tree / "bin" / "halvern", "#!/bin/sh\necho 1.1.0\n", true);
            std::mt19937 random(7);
            // This is 20 MB of seeded pseudo-random bytes, which gzip cannot shrink, so the
            // download and the unpack handle nearly the full size.
            std::string noise(20 * 1000 * 1000, '\0');
            for (auto& c : noise)
                c = static_cast<char>(random());
            benchWrite(tree / "share" / "halvern" / "payload.bin", noise);
            package = releases / server::releases::packageFileName(version, "linux", "x86_64");
            // tar runs with a limit of 120 seconds, and a failed start or a non-zero exit throws.
            auto packed = updates::runProcess("/bin/tar", {"-czf", package.string(), "-C", (dir / "build").string(), "halvern-1.1.0"},
                std::chrono::seconds(120));
            if (!packed || packed->exitCode != 0)
                throw std::runtime_error("tar failed");
        }
        packageBytes = fs::file_size(package);
        auto pair = updates::generateKeyPair();
        benchWrite(dir / "release.key", updates::formatSecretKey(pair.secretKey));
        // The package is signed with the newly generated secret key. Its public key goes into the
        // updater settings, so verification can succeed.
        if (!server::releases::signRelease({package, dir / "release.key", std::nullopt}))
            throw std::runtime_error("signing failed");

        auto config = server::loadOrCreateConfig(dir / "platform");
        store = server::IdentityStore::open(dir / "platform" / server::kIdentityDatabaseFile).value();
        sync = server::SqliteSyncStore::open(dir / "platform" / server::kSyncDatabaseFile).value();
        platform = std::make_unique<server::PlatformServer>(serverLoop, *store, *sync, clock, std::move(*config));
        platform->serveReleases(releases);
        // Port 0 lets the system choose a free port, which the endpoint lambda then captures.
        auto port = platform->listen("127.0.0.1", 0).value();
        serverThread = std::thread([this] { serverLoop.run(); });

        root = dir / "app";
        benchWrite(root / "0.0.1" / "bin" / "halvern", "#!/bin/sh\necho 0.0.1\n", true);
        (void)updates::layout::makeCurrent(root, "0.0.1");
        updates::UpdaterConfig settings;
        settings.endpoint = [port] { return "http://127.0.0.1:" + std::to_string(port) + "/desktop/{{target}}/{{arch}}/{{current_version}}"; };
        settings.publicKey = updates::formatPublicKey(pair.publicKey);
        settings.currentVersion = "0.0.1";
        settings.arch = "x86_64";
        settings.installation = updates::Installation {updates::InstallKind::PerUser, root, {}};
        updater = std::make_unique<updates::Updater>(loop, client, settings);
        clientThread = std::thread([this] { loop.run(); });
    }
    // The client loop is stopped and joined before the server loop. Only after both threads end
    // are the members destroyed, in reverse order of declaration.
    ~UpdateBenchWorld()
    {
        loop.stop();
        clientThread.join();
        serverLoop.stop();
        serverThread.join();
    }

    // dir is declared first, so it is destroyed last, after every member that uses files inside
    // it.
    test::TempDir dir;
    std::string version;
    std::uintmax_t packageBytes = 0;
    fs::path root;
    SystemClock clock;
    EventLoop serverLoop;
    std::unique_ptr<server::IdentityStore> store;
    std::unique_ptr<server::SqliteSyncStore> sync;
    std::unique_ptr<server::PlatformServer> platform;
    std::thread serverThread;
    EventLoop loop;
    http::HttpClient client {"halvern.cloud"};
    std::unique_ptr<updates::Updater> updater;
    std::thread clientThread;
};

void BM_UpdateDownloadVerifySwap(benchmark::State& state)
{
    // The world is static, so the package, server and threads are built on the first run and
    // reused by every iteration.
    static UpdateBenchWorld world;
    for (auto _ : state) {
        // The coroutine checks for an update and fails when none is offered. Otherwise it
        // downloads, verifies and installs the offered one.
        auto outcome = world.loop.runSync([]() -> Task<Result<void>> {
            auto offered = co_await world.updater->check();
            if (!offered || !*offered)
                co_return Error::failed("no update offered");
            co_return co_await world.updater->downloadAndInstall(**offered, {});
        }());
        if (!outcome) {
            state.SkipWithError(outcome.error().message.c_str());
            break;
        }
        // Outside the timing, switching back to 0.0.1 and removing the new version restores the
        // starting state, so the next check offers the update again.
        state.PauseTiming();
        (void)updates::layout::makeCurrent(world.root, "0.0.1");
        updates::layout::removeVersion(world.root, world.version);
        state.ResumeTiming();
    }
    state.counters["package_MB"] = static_cast<double>(world.packageBytes) / 1e6;
    // Each iteration counts the package size in bytes, so the reported rate is package bytes per
    // second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * world.packageBytes));
}
// The run uses five fixed iterations timed on wall time, because the work happens on the loop
// threads and the benchmark thread's CPU time would miss it.
BENCHMARK(BM_UpdateDownloadVerifySwap)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_UpdateVerifyOnly(benchmark::State& state)
{
    // A 20 MB buffer is signed once outside the loop, so only the verification is timed.
    auto pair = updates::generateKeyPair();
    std::string package(20 * 1000 * 1000, 'p');
    auto signature = updates::parseSignature(updates::signMessage(pair.secretKey, package, "bench").value()).value();
    for (auto _ : state)
        benchmark::DoNotOptimize(updates::verifySignature(pair.publicKey, signature, package).ok());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.size()));
}
BENCHMARK(BM_UpdateVerifyOnly)->Unit(benchmark::kMillisecond);

} // namespace
