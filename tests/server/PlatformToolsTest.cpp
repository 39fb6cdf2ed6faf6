/*
 * Checks the platform's configuration file and its command-line executable. The config tests call
 * loadOrCreateConfig directly on temporary folders: the first call creates a file holding a
 * 32-byte signing key with owner-only permissions, later calls read the same key back, and damaged
 * contents are refused. The executable tests run the built binary in two ways: through popen for
 * one-shot commands whose combined output and exit code are collected, and through fork and execv
 * for a long-running server whose port is read from its startup line. TearDown kills any server a
 * test left running. The log file under logs/ is read only after stopServer has ended the server.
 */
#include "TestSupport.h"
#include "server/PlatformConfig.h"
#include "server/PlatformHarness.h"
#include "server/identity/Crypto.h"
#include "support/RawHttp.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <thread>

#include <array>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Named rather than anonymous: every test file shares one unity build.
namespace halvern::server::platform_tools_test {

// Writes content exactly as given, replacing any existing file; the temporary ofstream flushes and
// closes at the end of the statement, so the file is complete before the next line reads it.
void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

TEST(PlatformConfigTest, FirstStartWritesAPrivateKeyThatLaterStartsReuse)
{
    test::TempDir dir;
    auto dataDir = dir / "data";
    // The data folder does not exist yet, so this call must create both the folder and a new
    // config in it; the stat below proves the file is there.
    auto first = loadOrCreateConfig(dataDir);
    ASSERT_TRUE(first.ok()) << first.error().message;
    // The config holds the raw key bytes, not the encoded text stored in the file.
    EXPECT_EQ(first->signingKey.size(), 32u);
    EXPECT_EQ(first->clientId, "kkcyjur_slnpwia");
    EXPECT_EQ(first->accessTokenLifetime, std::chrono::seconds(900));

    struct stat info {};
    ASSERT_EQ(::stat((dataDir / kPlatformConfigFile).c_str(), &info), 0);
    // Only the owner's read and write bits may be set, since the file holds the signing key.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto second = loadOrCreateConfig(dataDir);
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(second->signingKey, first->signingKey);
    // A different folder gets a freshly generated key, so keys are random per data folder and not
    // derived from anything fixed.
    EXPECT_NE(loadOrCreateConfig(dir / "elsewhere")->signingKey, first->signingKey);
}

TEST(PlatformConfigTest, ReadsSettingsAndRefusesDamagedFiles)
{
    test::TempDir dir;
    // The file stores the key base64url-encoded; the loaded config is expected to hold the decoded
    // 32 bytes.
    auto key = base64UrlEncode(std::string(32, 'k'));
    writeFile(dir / kPlatformConfigFile,
        R"({"signing_key": ")" + key + R"(", "client_id": "staging-client", "access_token_lifetime_sec": 60})");
    auto read = loadOrCreateConfig(dir.path());
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read->signingKey, std::string(32, 'k'));
    EXPECT_EQ(read->clientId, "staging-client");
    EXPECT_EQ(read->accessTokenLifetime, std::chrono::seconds(60));
    // The refresh lifetime is absent from the file, so the default applies: 30 × 24 × 3600 =
    // 2,592,000 seconds, 30 days.
    EXPECT_EQ(read->refreshTokenLifetime, std::chrono::seconds(30 * 24 * 3600));

    // Each entry breaks one rule: not JSON, no key at all, a key that decodes to fewer than 32
    // bytes, a key that is not base64url, a zero token lifetime, and an empty client id.
    const std::string damaged[] = {
        "not json",
        R"({"client_id": "x"})",
        R"({"signing_key": ")" + base64UrlEncode("short") + R"("})",
        R"({"signing_key": "not base64url!"})",
        R"({"signing_key": ")" + key + R"(", "access_token_lifetime_sec": 0})",
        R"({"signing_key": ")" + key + R"(", "client_id": ""})",
    };
    // The same file is overwritten each round, so every load sees exactly one damaged version and
    // must refuse it.
    for (const auto& content : damaged) {
        writeFile(dir / kPlatformConfigFile, content);
        auto refused = loadOrCreateConfig(dir.path());
        EXPECT_FALSE(refused.ok()) << content;
    }
}

// The executable as scripts use it: seed, add a user, serve, stop.
class PlatformExecutableTest : public ::testing::Test {
protected:
    // exitCode stays -1 when popen fails or when the process did not exit normally, for example
    // when a signal killed it.
    struct Run {
        int exitCode = -1;
        std::string output;
    };

    // Runs the executable to completion with the data folder and arguments.
    Run run(const std::vector<std::string>& arguments)
    {
        // The command runs through the shell, so each argument is wrapped in single quotes to keep
        // values with spaces, such as a display name, as one word.
        std::string command = std::string(HALVERN_PLATFORM_BIN) + " --data-dir '" + dir.path().string() + "'";
        for (const auto& argument : arguments)
            command += " '" + argument + "'";
        // stderr is merged into stdout so that error messages land in output beside normal ones.
        command += " 2>&1";
        Run result;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return result;
        std::array<char, 4096> buffer {};
        std::size_t n = 0;
        // Reads until end of file, which comes when the process exits and its end of the pipe
        // closes.
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            result.output.append(buffer.data(), n);
        int status = ::pclose(pipe);
        // pclose waits for the child and returns its wait status; only a normal exit yields a real
        // exit code.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    // Only a server still running is killed, for instance after a failed assertion ended the test
    // early; stopServer sets serverPid back to -1 so a stopped server is not signalled again.
    void TearDown() override
    {
        if (serverPid > 0) {
            ::kill(serverPid, SIGKILL);
            ::waitpid(serverPid, nullptr, 0);
        }
    }

    // Starts the server and reads the port from its first line of output.
    // A file limit lowers the number of descriptors the server may open.
    unsigned short startServer(const std::vector<std::string>& arguments, rlim_t fileLimit = 0)
    {
        // fds[0] is the end the test reads; fds[1] becomes the server's stdout.
        int fds[2];
        if (::pipe(fds) != 0)
            return 0;
        serverPid = ::fork();
        // In the child, stdout is pointed at the pipe, both original pipe descriptors are closed,
        // the descriptor limit is lowered if asked, and the binary is exec'd directly without a
        // shell, so these arguments need no quoting.
        if (serverPid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            if (fileLimit > 0) {
                rlimit limit {};
                ::getrlimit(RLIMIT_NOFILE, &limit);
                // Only the soft limit changes; the hard limit read above is kept as it was.
                limit.rlim_cur = fileLimit;
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            std::vector<std::string> words {HALVERN_PLATFORM_BIN, "--data-dir", dir.path().string()};
            words.insert(words.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (auto& word : words)
                argv.push_back(word.data());
            // execv needs a null-terminated argv whose pointers stay valid until the process image
            // is replaced, which holds because words lives until then.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent closed its copy of the write end, so end of file arrives once the server
        // exits; the read end stays open in serverOutput until stopServer, so later server output
        // still has a reader.
        serverOutput = ::fdopen(fds[0], "r");
        char line[512];
        // Port 0 asks the server for any free port, so the real one is known only from this line;
        // the regex captures its digits.
        static const std::regex listening(R"(halvern-platform listening on http://127\.0\.0\.1:(\d+))");
        // Lines before the listening line are skipped; 0 is returned if the output ends first,
        // which the callers' ASSERT_NE catches.
        while (std::fgets(line, sizeof line, serverOutput)) {
            std::cmatch match;
            if (std::regex_search(line, match, listening))
                return static_cast<unsigned short>(std::stoi(match[1].str()));
        }
        return 0;
    }

    // Asks the server to stop as an operator would and answers its exit code.
    int stopServer()
    {
        ::kill(serverPid, SIGTERM);
        // SIGTERM is the operator's stop request; waitpid reaps the server, and exit code 0 means
        // it shut down cleanly, while death by signal yields -1.
        int status = 0;
        ::waitpid(serverPid, &status, 0);
        serverPid = -1;
        if (serverOutput)
            std::fclose(serverOutput);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A fresh temporary data folder per test, passed as --data-dir to every command and to the
    // server.
    test::TempDir dir;
    pid_t serverPid = -1;
    FILE* serverOutput = nullptr;
};

TEST_F(PlatformExecutableTest, SeedsTheDemoAddsUsersAndServes)
{
    // seed-demo creates the demo workspaces and accounts in the data folder and prints each
    // account's generated password.
    auto seeded = run({"seed-demo"});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.output;
    // Generated passwords are printed once, beside each demo account.
    std::smatch match;
    // Each printed row gives the email, the password, the workspace and the roles; the password is
    // captured for a sign-in below and for the log check at the end.
    ASSERT_TRUE(std::regex_search(seeded.output, match, std::regex(R"(dana\.whitlock@example\.com\s+(\S+)\s+Example Company\s+estimator,admin)")))
        << seeded.output;
    auto danaPassword = match[1].str();
    EXPECT_NE(seeded.output.find("priya.nandakumar@example.net"), std::string::npos);

    auto added = run({"add-user", "--email", "sam@example.org", "--name", "Sam Ng", "--password", "sam-pass-99",
        "--tenant", "Example Company", "--role", "estimator,viewer"});
    ASSERT_EQ(added.exitCode, 0) << added.output;
    // An unknown role makes add-user exit with 1 and name the offending role in its output.
    auto refused = run({"add-user", "--email", "kim@example.org", "--name", "Kim", "--password", "kim-pass-99",
        "--tenant", "example", "--role", "king"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("Unknown role: king"), std::string::npos) << refused.output;
    // A malformed option value exits with 1, while an unknown command exits with 2.
    EXPECT_EQ(run({"--port", "not-a-port"}).exitCode, 1);
    EXPECT_EQ(run({"serve-everything"}).exitCode, 2);

    // --token-lifetime sets the access token lifetime, which the login answer reports back as
    // expires_in.
    auto port = startServer({"--port", "0", "--token-lifetime", "120"});
    ASSERT_NE(port, 0);
    auto sam = harness::post(port, "/auth/login",
        Json {{"email", "sam@example.org"}, {"password", "sam-pass-99"}, {"client_id", "kkcyjur_slnpwia"}});
    ASSERT_EQ(sam.status, 200) << sam.text;
    // The workspace named at add-user is answered by its tenant id.
    EXPECT_EQ(sam.body["tenant_id"], "org-example");
    EXPECT_EQ(sam.body["expires_in"], 120);
    auto me = harness::get(port, "/identity/me", sam.body["access_token"]);
    EXPECT_EQ(me.body["roles"], (Json {"estimator", "viewer"}));
    auto dana = harness::post(port, "/auth/login",
        Json {{"email", "dana.whitlock@example.com"}, {"password", danaPassword}, {"client_id", "kkcyjur_slnpwia"}});
    EXPECT_EQ(dana.status, 200) << dana.text;
    EXPECT_EQ(stopServer(), 0);

    // Nothing secret reaches the log file.
    std::ifstream logFile(dir / "logs" / "halvern-platform.log");
    std::stringstream log;
    log << logFile.rdbuf();
    // The log does record sign-ins, so the checks below cannot pass merely because nothing was
    // logged at all.
    EXPECT_NE(log.str().find("signed in"), std::string::npos);
    // Neither password and neither token of the sign-in may appear anywhere in the log text.
    for (const auto& secret : {std::string("sam-pass-99"), danaPassword, sam.body["access_token"].get<std::string>(),
             sam.body["refresh_token"].get<std::string>()})
        EXPECT_EQ(log.str().find(secret), std::string::npos);
}

TEST_F(PlatformExecutableTest, BacksOffWhileOutOfDescriptorsAndLogsTheBurstOnce)
{
    // With 40 descriptors the server runs out long before its connection limit.
    auto port = startServer({"--port", "0"}, 40);
    ASSERT_NE(port, 0);
    {
        std::vector<std::unique_ptr<test::RawConnection>> held;
        // Sixty connections held at once exceed the forty descriptors, so the server's accept
        // calls start failing.
        for (int i = 0; i < 60; ++i)
            held.push_back(std::make_unique<test::RawConnection>(port));
        // Holding the connections gives the server time to fail and back off; leaving the block
        // destroys them all and closes the connections.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    // Once the connections close the server accepts again.
    harness::HttpAnswer health;
    // Polls for up to about four seconds, forty tries 100 ms apart, until /health answers 200
    // again.
    for (int attempt = 0; attempt < 40 && health.status != 200; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        health = harness::get(port, "/health");
    }
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(stopServer(), 0);

    std::ifstream logFile(dir / "logs" / "halvern-platform.log");
    std::stringstream log;
    log << logFile.rdbuf();
    std::size_t failures = 0;
    // Counts every occurrence of the message: a whole burst of failed accepts must be logged
    // exactly once, not once per failure.
    for (auto at = log.str().find("accept failed"); at != std::string::npos; at = log.str().find("accept failed", at + 1))
        ++failures;
    EXPECT_EQ(failures, 1u) << log.str();
    // The recovery is logged with a message of its own.
    EXPECT_NE(log.str().find("accepting again after"), std::string::npos) << log.str();
}

} // namespace halvern::server::platform_tools_test
