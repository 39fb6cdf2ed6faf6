/*
 * Runs the updater end to end against a real platform server on loopback. Each fixture lays out a
 * per-user installation of version 1.0.9, publishes packages built with the system tar and signed
 * into a releases folder the server serves, and drives UpdateService through check and install on
 * an event loop. The new executables are small shell scripts whose self-check answer, exit code
 * and start report decide between a successful swap, a refusal and a rollback. Each test then
 * inspects the installation root, the current version and how many times the host was told to
 * exit. The last two tests exercise the server's release folder directly: which package it offers
 * and how its bytes are served.
 */
#include "TestSupport.h"
#include "base/Clock.h"
#include "http/HttpClient.h"
#include "server/PlatformServer.h"
#include "server/releases/ReleaseFolder.h"
#include "server/sync/SqliteSyncStore.h"
#include "support/RawHttp.h"
#include "updates/Minisign.h"
#include "updates/UpdateService.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace halvern::updates {
namespace {

namespace fs = std::filesystem;

std::string updaterReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void updaterWriteFile(const fs::path& path, const std::string& text, bool executable = false)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // chmod comes after close so the shell can run the finished script; 0755 lets the owner write
    // and everyone run it.
    if (executable)
        ::chmod(path.c_str(), 0755);
}

// A stand-in for the new executable: answers --self-check with a version
// and, when started for real, reports that it is up (or does not).
std::string updaterFakeBinary(const std::string& selfCheckVersion, bool selfCheckPasses, bool reportsStart)
{
    // With --self-check the script prints the given version and exits 0, or exits 3 when the check
    // is meant to fail. Otherwise it writes the version into the file named by
    // HALVERN_UPDATE_STARTED_FILE, or exits 4 without writing it. For ("1.1.0", false, true) the
    // self-check prints 1.1.0 and exits 3.
    std::string script = "#!/bin/sh\nif [ \"$1\" = --self-check ]; then echo " + selfCheckVersion + "; exit "
        + (selfCheckPasses ? "0" : "3") + "; fi\n";
    script += reportsStart ? "printf '%s' " + selfCheckVersion + " > \"$HALVERN_UPDATE_STARTED_FILE\"\n" : "exit 4\n";
    return script;
}

// The reference platform on loopback, serving a releases folder.
class UpdatesPlatform {
public:
    // Opens the config and both stores under dataDir and builds the server over them. It listens
    // on port 0 so the system picks a free port, which becomes the url, and the event loop then
    // runs on its own thread until destruction. Any failure throws, so a test never gets a
    // half-built platform.
    explicit UpdatesPlatform(const fs::path& dataDir, fs::path releases)
    {
        auto config = server::loadOrCreateConfig(dataDir);
        if (!config)
            throw std::runtime_error(config.error().message);
        auto store = server::IdentityStore::open(dataDir / server::kIdentityDatabaseFile);
        auto sync = server::SqliteSyncStore::open(dataDir / server::kSyncDatabaseFile);
        if (!store || !sync)
            throw std::runtime_error("platform stores");
        m_store = std::move(*store);
        m_sync = std::move(*sync);
        m_server = std::make_unique<server::PlatformServer>(m_loop, *m_store, *m_sync, m_clock, std::move(*config));
        m_server->serveReleases(std::move(releases));
        auto port = m_server->listen("127.0.0.1", 0);
        if (!port)
            throw std::runtime_error(port.error().message);
        m_url = "http://127.0.0.1:" + std::to_string(*port);
        m_thread = std::thread([this] { m_loop.run(); });
    }
    ~UpdatesPlatform()
    {
        // The loop stops and its thread is joined before the server is destroyed, so no request is
        // being handled while the server goes away.
        m_loop.stop();
        m_thread.join();
        m_server.reset();
    }
    const std::string& url() const { return m_url; }

private:
    // The server holds the loop, clock and both stores by reference, so they are declared before
    // m_server and outlive it.
    EventLoop m_loop;
    SystemClock m_clock;
    std::unique_ptr<server::IdentityStore> m_store;
    std::unique_ptr<server::SqliteSyncStore> m_sync;
    std::unique_ptr<server::PlatformServer> m_server;
    std::thread m_thread;
    std::string m_url;
};

class UpdaterFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(releases);
        // The running version: root/1.0.9 with `current` naming it.
        updaterWriteFile(root / "1.0.9" / "bin" / "halvern", updaterFakeBinary("1.0.9", true, true), true);
        // current names 1.0.9, so the updater starts from a working installation and a rollback
        // has a version to return to.
        ASSERT_TRUE(layout::makeCurrent(root, "1.0.9").ok());
        updaterWriteFile(dir / "release.key", formatSecretKey(key.secretKey));
        updaterWriteFile(dir / "other.key", formatSecretKey(otherKey.secretKey));
        platform = std::make_unique<UpdatesPlatform>(dir / "platform", releases);
    }

    // Builds halvern-<version>-linux-x86_64.tar.gz with the given binary and
    // signs it into the releases folder.
    fs::path publish(const std::string& version, const std::string& binary, const fs::path& signingKey)
    {
        // Packed with -C so the archive's single top folder is halvern-<version>. Publishing a
        // version again overwrites its package and signature, which is how each refusal case
        // starts from an intact release.
        auto tree = dir / "build" / ("halvern-" + version);
        updaterWriteFile(tree / "bin" / "halvern", binary, true);
        updaterWriteFile(tree / "share" / "halvern" / "README", "per-user package\n");
        auto package = releases / server::releases::packageFileName(version, "linux", "x86_64");
        auto packed = runProcess("/bin/tar", {"-czf", package.string(), "-C", (dir / "build").string(), "halvern-" + version},
            std::chrono::seconds(30));
        EXPECT_TRUE(packed.ok() && packed->exitCode == 0);
        // The trusted comment "Faster sync." comes back to the client as the release notes.
        auto signature = server::releases::signRelease({package, signingKey, std::string("Faster sync.")});
        EXPECT_TRUE(signature.ok()) << signature.error().message;
        return package;
    }

    std::unique_ptr<UpdateService> service(InstallKind kind = InstallKind::PerUser)
    {
        UpdaterConfig config;
        auto url = platform->url();
        // The updater fills in the {{target}}, {{arch}} and {{current_version}} placeholders of
        // this template.
        config.endpoint = [url] { return url + "/desktop/{{target}}/{{arch}}/{{current_version}}"; };
        config.publicKey = formatPublicKey(key.publicKey);
        config.currentVersion = "1.0.9";
        config.arch = "x86_64";
        config.installation = Installation {kind, root, root / "1.0.9" / "bin" / "halvern"};
        config.startTimeout = std::chrono::seconds(10);
        // Kept in the fixture because the UpdateService below is built on *updater; each call to
        // service() replaces it.
        updater = std::make_unique<Updater>(loop, client, config);
        auto made = std::make_unique<UpdateService>(loop, *updater);
        // Attaching the host is what allows checks at all, as the browser-mode case shows. Its
        // callback counts the requests to exit after a swap.
        made->attachHost(HostControl {{"--window"}, [this] { ++exits; }});
        return made;
    }

    UpdateState run(Task<Result<UpdateState>> task)
    {
        // On failure the error is recorded and a default state is returned, so the test goes on to
        // its own checks.
        auto result = loop.runSync(std::move(task));
        EXPECT_TRUE(result.ok()) << result.error().message;
        return result.ok() ? *result : UpdateState {};
    }

    // What the per-user root holds besides hidden leftovers, which must not exist either.
    std::vector<std::string> rootEntries()
    {
        // directory_iterator lists hidden entries too, so comparing the whole sorted list also
        // catches leftovers whose names begin with a dot.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared first because root and releases are initialised from it.
    test::TempDir dir;
    fs::path root = dir / "app";
    fs::path releases = dir / "releases";
    MinisignKeyPair key = generateKeyPair();
    MinisignKeyPair otherKey = generateKeyPair();
    std::unique_ptr<UpdatesPlatform> platform;
    EventLoop loop;
    test::RunningLoop running {loop};
    http::HttpClient client {"halvern.cloud"};
    std::unique_ptr<Updater> updater;
    int exits = 0;
};

TEST_F(UpdaterFixture, NothingNewerIsNoUpdate)
{
    // Publishes the running version itself; an equal version is not newer, so nothing is offered.
    publish("1.0.9", updaterFakeBinary("1.0.9", true, true), dir / "release.key");
    auto updates = service();
    auto state = run(updates->check());
    EXPECT_EQ(state.status, UpdateStatus::Idle);
    EXPECT_FALSE(state.latestVersion);
    EXPECT_FALSE(state.version);
}

TEST_F(UpdaterFixture, DownloadsVerifiesSwapsAndRestartsIntoTheSignedRelease)
{
    // Large enough, and random enough not to shrink in the tarball, for
    // progress to be reported on the way.
    std::string binary = updaterFakeBinary("1.1.0", true, true) + "exit 0\n";
    std::mt19937 random(11);
    for (int i = 0; i < 400 * 1024; ++i)
        binary += static_cast<char>(random());
    publish("1.1.0", binary, dir / "release.key");
    auto updates = service();
    std::vector<UpdateState> seen;
    updates->observable().subscribe([&seen](const UpdateState& state) { seen.push_back(state); });

    auto offered = run(updates->check());
    ASSERT_EQ(offered.status, UpdateStatus::Available) << offered.error.value_or("");
    EXPECT_EQ(offered.version, "1.1.0");
    EXPECT_EQ(offered.latestVersion, "1.1.0");
    EXPECT_EQ(offered.notes, "Faster sync.");

    auto done = run(updates->install());
    EXPECT_EQ(done.status, UpdateStatus::Ready) << done.error.value_or("");
    EXPECT_EQ(layout::currentVersion(root), "1.1.0");
    // The file under current is the published binary, byte for byte.
    EXPECT_EQ(updaterReadFile(root / "current" / "bin" / "halvern"), binary);
    // The previous version goes once the new one has started; then we exit.
    EXPECT_EQ(rootEntries(), (std::vector<std::string> {"1.1.0", "current"}));
    EXPECT_EQ(exits, 1);

    // Only Downloading states that carry progress count. There must be at least three reports,
    // never going backwards, and the last must equal the size of the compressed package, since
    // received bytes count the download rather than the unpacked files.
    std::vector<std::uint64_t> progress;
    for (const auto& state : seen) {
        if (state.status == UpdateStatus::Downloading && state.progress)
            progress.push_back(state.progress->receivedBytes);
    }
    ASSERT_GE(progress.size(), 3u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), fs::file_size(releases / "halvern-1.1.0-linux-x86_64.tar.gz"));
}

TEST_F(UpdaterFixture, RefusedPackagesLeaveNothingInstalled)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& package)> spoil;
        const char* error;
        // The signature travels in the endpoint's answer; the package is
        // fetched at install, where a cut connection or a tampered mirror bites.
        bool afterOffer = false;
    };
    // The signature sits beside the package, with .minisig appended to its name.
    auto signatureOf = [](const fs::path& package) { return fs::path(package.string() + ".minisig"); };
    std::vector<Case> cases {
        {"signed with another key",
            [&](const fs::path& package) {
                // Re-signing with the other key before the offer means the offered signature does
                // not match the configured public key.
                ASSERT_TRUE(server::releases::signRelease({package, dir / "other.key", std::nullopt}).ok());
            },
            "another key"},
        {"truncated download",
            [](const fs::path& package) {
                auto bytes = updaterReadFile(package);
                // Keeps the first half of the bytes, while the signature in the offer still covers
                // the whole file.
                updaterWriteFile(package, bytes.substr(0, bytes.size() / 2));
            },
            "cut short", true},
        {"signature over different bytes",
            [](const fs::path& package) {
                auto bytes = updaterReadFile(package);
                // XOR with 0x20 changes the middle byte but keeps the size.
                bytes[bytes.size() / 2] ^= 0x20;
                updaterWriteFile(package, bytes);
            },
            "does not verify", true},
        {"trusted comment edited after signing",
            [&](const fs::path& package) {
                auto text = updaterReadFile(signatureOf(package));
                // 13 is the length of "version:1.1.0"; the signature lines themselves stay as
                // signed.
                auto at = text.find("version:1.1.0");
                text.replace(at, 13, "version:1.2.0");
                updaterWriteFile(signatureOf(package), text);
            },
            "trusted comment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case publishes afresh, restoring an intact package and signature before spoiling
        // them.
        auto package = publish("1.1.0", updaterFakeBinary("1.1.0", true, true), dir / "release.key");
        auto updates = service();
        if (!c.afterOffer)
            c.spoil(package);
        ASSERT_EQ(run(updates->check()).status, UpdateStatus::Available);
        if (c.afterOffer)
            c.spoil(package);
        auto state = run(updates->install());
        EXPECT_EQ(state.status, UpdateStatus::Error);
        EXPECT_NE(state.error.value_or("").find(c.error), std::string::npos) << state.error.value_or("");
        // After any refusal the root holds only 1.0.9 and current, and the host is never asked to
        // exit.
        EXPECT_EQ(rootEntries(), (std::vector<std::string> {"1.0.9", "current"}));
        EXPECT_EQ(layout::currentVersion(root), "1.0.9");
        EXPECT_EQ(exits, 0);
    }

    // A malformed signature file is refused before anything is downloaded.
    auto package = publish("1.1.0", updaterFakeBinary("1.1.0", true, true), dir / "release.key");
    // Keeps the first line of a signature file but puts no signature after it.
    updaterWriteFile(signatureOf(package), "untrusted comment: x\nnot a signature\n");
    auto updates = service();
    ASSERT_EQ(run(updates->check()).status, UpdateStatus::Available);
    auto state = run(updates->install());
    EXPECT_EQ(state.status, UpdateStatus::Error);
    EXPECT_EQ(rootEntries(), (std::vector<std::string> {"1.0.9", "current"}));
}

TEST_F(UpdaterFixture, ANewVersionThatDoesNotStartIsRolledBack)
{
    struct Case {
        const char* name;
        std::string binary;
        const char* error;
    };
    // Each script fails at a different stage: the self-check exits 3, or it prints 1.0.8 although
    // 1.1.0 was published, or a real start exits 4 without writing the started file. In each case
    // current must end on 1.0.9 with the new folder removed.
    const std::vector<Case> cases {
        {"fails its self-check", updaterFakeBinary("1.1.0", false, true), "start-up check"},
        {"claims another version", updaterFakeBinary("1.0.8", true, true), "holds version 1.0.8"},
        {"exits instead of starting", updaterFakeBinary("1.1.0", true, false), "did not start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish("1.1.0", c.binary, dir / "release.key");
        auto updates = service();
        ASSERT_EQ(run(updates->check()).status, UpdateStatus::Available);
        auto state = run(updates->install());
        EXPECT_EQ(state.status, UpdateStatus::Error);
        EXPECT_NE(state.error.value_or("").find(c.error), std::string::npos) << state.error.value_or("");
        EXPECT_EQ(layout::currentVersion(root), "1.0.9");
        EXPECT_EQ(rootEntries(), (std::vector<std::string> {"1.0.9", "current"}));
        EXPECT_EQ(exits, 0);
    }
}

TEST_F(UpdaterFixture, OtherInstallationsAndBrowserModeDoNotInstall)
{
    publish("1.1.0", updaterFakeBinary("1.1.0", true, true), dir / "release.key");
    // A package-manager installation is refused at check already, before any offer.
    auto packaged = service(InstallKind::PackageManager);
    auto state = run(packaged->check());
    EXPECT_EQ(state.status, UpdateStatus::Error);
    EXPECT_NE(state.error.value_or("").find("package manager"), std::string::npos);

    // A development build sees the update but does not replace itself.
    auto development = service(InstallKind::Development);
    ASSERT_EQ(run(development->check()).status, UpdateStatus::Available);
    state = run(development->install());
    EXPECT_EQ(state.status, UpdateStatus::Error);
    EXPECT_NE(state.error.value_or("").find("per-user installation"), std::string::npos);
    EXPECT_EQ(rootEntries(), (std::vector<std::string> {"1.0.9", "current"}));

    // Without the window attached, nothing is checked at all.
    auto browser = std::make_unique<UpdateService>(loop, *updater);
    // runSync directly rather than run, because run would record the expected refusal as a
    // failure.
    auto refused = loop.runSync(browser->check());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Browser mode — updates ship via the installer.");
}

} // namespace
} // namespace halvern::updates

namespace halvern::server::releases {
namespace {

TEST(ReleaseFolderTest, OffersTheNewestSignedPackageForTheTargetAndArchitecture)
{
    test::TempDir dir;
    // Each file holds a single x; the files differ only in their names and in whether a .minisig
    // sits beside them.
    auto touch = [&](const std::string& name) { std::ofstream(dir.path() / name) << "x"; };
    for (const char* version : {"1.0.10", "1.1.0"}) {
        touch(packageFileName(version, "linux", "x86_64"));
        touch(packageFileName(version, "linux", "x86_64") + ".minisig");
    }
    touch(packageFileName("1.2.0", "linux", "x86_64")); // not signed: never offered
    touch(packageFileName("1.1.5", "linux", "aarch64"));
    touch(packageFileName("1.1.5", "linux", "aarch64") + ".minisig");
    // A name with .. for its version, signed as well, appears in no expected answer.
    touch("halvern-..-linux-x86_64.tar.gz");
    touch("halvern-..-linux-x86_64.tar.gz.minisig");

    ReleaseFolder folder(dir.path());
    // Each row gives target, arch, current version and the expected offer. The newest signed
    // package for that target and arch is offered only when it is above current, so an equal
    // version offers nothing, the unsigned 1.2.0 is passed over, and windows has no packages at
    // all.
    const std::vector<std::tuple<const char*, const char*, const char*, std::optional<std::string>>> cases {
        {"linux", "x86_64", "1.0.9", "1.1.0"},
        {"linux", "x86_64", "1.0.10", "1.1.0"},
        {"linux", "x86_64", "1.1.0", std::nullopt},
        {"linux", "aarch64", "1.0.9", "1.1.5"},
        {"windows", "x86_64", "1.0.9", std::nullopt},
    };
    for (const auto& [target, arch, current, expected] : cases) {
        SCOPED_TRACE(std::string(target) + "/" + arch + "/" + current);
        auto offered = folder.newest(target, arch, current);
        EXPECT_EQ(offered ? std::optional<std::string>(offered->version) : std::nullopt, expected);
    }
}

TEST(ReleaseFolderTest, APackageGoesOutFromDiskWholeAndOnlyWhenSigned)
{
    test::TempDir dir;
    auto releases = dir.path() / "releases";
    std::filesystem::create_directories(releases);
    // Far larger than the piece the server reads at a time.
    std::string package(5 * 1024 * 1024 + 3, '\0');
    std::mt19937 random(11);
    for (auto& byte : package)
        byte = static_cast<char>(random());
    auto name = packageFileName("1.3.0", "linux", "x86_64");
    updates::updaterWriteFile(releases / name, package);
    updates::updaterWriteFile(releases / (name + ".minisig"), "signature");
    updates::updaterWriteFile(releases / packageFileName("1.4.0", "linux", "x86_64"), "unsigned");
    updates::UpdatesPlatform platform(dir.path() / "platform", releases);
    // The port is the number after the url's last colon.
    auto port = static_cast<unsigned short>(std::stoi(platform.url().substr(platform.url().rfind(':') + 1)));

    test::RawConnection client(port);
    client.send(test::rawRequest("GET", "/desktop/files/" + name, {"Host: 127.0.0.1"}));
    auto answer = client.read(std::chrono::seconds(30));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->headers["content-type"], "application/gzip");
    EXPECT_EQ(answer->headers["content-length"], std::to_string(package.size()));
    // Compared with == inside EXPECT_TRUE so a mismatch does not print five megabytes.
    EXPECT_TRUE(answer->body == package) << "the package arrived changed";

    // An unsigned package, the .. name and a version never published are all answered 404, just
    // like a missing file.
    for (auto missing : {packageFileName("1.4.0", "linux", "x86_64"), std::string("halvern-..-linux-x86_64.tar.gz"),
             packageFileName("9.9.9", "linux", "x86_64")}) {
        test::RawConnection other(port);
        other.send(test::rawRequest("GET", "/desktop/files/" + missing, {"Host: 127.0.0.1"}));
        auto refused = other.read(std::chrono::seconds(10));
        ASSERT_TRUE(refused) << missing;
        EXPECT_EQ(refused->status, 404) << missing;
    }
}

} // namespace
} // namespace halvern::server::releases
