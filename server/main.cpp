// halvern-platform: the reference platform server. Serves the identity and sync
// APIs on loopback for development and tests, and seeds accounts from the
// command line.

#include "base/EventLoop.h"
#include "logging/HostLog.h"
#include "server/Admin.h"
#include "server/PlatformConfig.h"
#include "server/PlatformServer.h"
#include "server/releases/ReleaseFolder.h"
#include "server/sync/SqliteSyncStore.h"

#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <map>
#include <string>
#include <vector>

using namespace halvern;

namespace {

// Printed on standard output for --help, and on standard error after an argument error.
constexpr const char* kUsage = R"(Usage:
  halvern-platform [--data-dir DIR] [--host 127.0.0.1] [--port N] [--token-lifetime SEC] [--releases DIR]
  halvern-platform release-keygen --out BASE
  halvern-platform sign-release --package FILE --key SECRET_KEY [--notes TEXT]
  halvern-platform [--data-dir DIR] seed-demo [--password P]
  halvern-platform [--data-dir DIR] add-user --email E --name N --password P --tenant T --role R [--role R2 ...]
  halvern-platform --help

Serves the identity API and the sync API (/api/sync/..., /api/devices/...) on
http://HOST:PORT (127.0.0.1 and a free port unless given) and prints
"halvern-platform listening on http://HOST:PORT". The data folder (default
$XDG_DATA_HOME/com.halvern.platform) holds platform.json (the signing key and
settings, created on first start), identity.db (accounts, memberships, refresh
tokens) and sync.db (operation logs, records, conflicts, devices, grants,
numbering counters, sync events).

seed-demo  creates the demo workspaces and users and prints their passwords.
add-user   adds a user to a tenant (id, slug or name; created when unknown)
           with one or more roles (--role may repeat or list roles with commas).

The desktop update endpoint (GET /desktop/{target}/{arch}/{current_version},
204 when nothing is newer) serves the signed packages of the releases folder
(--releases, default DATA_DIR/releases).
release-keygen  writes a minisign key pair without password: BASE.pub (its key
                line is the desktop build's HALVERN_UPDATE_PUBLIC_KEY) and BASE.key.
sign-release    signs halvern-<version>-<target>-<arch>.tar.gz with a minisign
                secret key (ours, or minisign -G -W), writing FILE.minisig and,
                with --notes, FILE.notes; copy the three files into the folder.
)";

// Parsed command line. options keeps the last value given for each name, while every --role value
// is split and appended to roles.
struct Arguments {
    std::string command; // empty: serve
    std::map<std::string, std::string> options;
    std::vector<std::string> roles;
};

// Every option the program knows takes a value, so this also serves as the list of known options;
// parseArguments uses it for both checks.
bool takesValue(const std::string& option)
{
    static const char* names[] = {"--data-dir", "--host", "--port", "--token-lifetime", "--password", "--email",
        "--name", "--tenant", "--role", "--releases", "--out", "--package", "--key", "--notes"};
    for (const auto* name : names) {
        if (option == name)
            return true;
    }
    return false;
}

std::optional<Arguments> parseArguments(int argc, char** argv, std::string& error)
{
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // --help anywhere wins at once, before later words and the per-command option check are
        // looked at.
        if (word == "--help" || word == "-h") {
            arguments.command = "help";
            return arguments;
        }
        if (word.starts_with("--")) {
            std::string value;
            // Both --port=8080 and --port 8080 work. With the equals form the value may be empty:
            // --tenant= stores an empty string.
            if (auto equals = word.find('='); equals != std::string::npos) {
                value = word.substr(equals + 1);
                word.resize(equals);
            } else if (takesValue(word) && i + 1 < argc) {
                value = argv[++i];
            } else {
                // Reached for a known option at the end of argv ("--port" last gives "--port needs
                // a value") or for an unknown option written without '='.
                error = takesValue(word) ? word + " needs a value" : "unknown option " + word;
                return std::nullopt;
            }
            // Catches unknown options written with '=', which skip the check above.
            if (!takesValue(word)) {
                error = "unknown option " + word;
                return std::nullopt;
            }
            if (word == "--role") {
                std::size_t start = 0;
                // Splits on commas and drops empty pieces: "owner,,admin," gives owner and admin.
                // The loop ends when no comma is left.
                while (start <= value.size()) {
                    auto comma = value.find(',', start);
                    auto role = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                    if (!role.empty())
                        arguments.roles.push_back(role);
                    if (comma == std::string::npos)
                        break;
                    start = comma + 1;
                }
            } else {
                arguments.options[word] = value;
            }
            continue;
        }
        // Only one command word is accepted; any further bare word is an error.
        if (!arguments.command.empty()) {
            error = "unexpected argument " + word;
            return std::nullopt;
        }
        if (word != "seed-demo" && word != "add-user" && word != "release-keygen" && word != "sign-release") {
            error = "unknown command " + word;
            return std::nullopt;
        }
        arguments.command = word;
    }
    // Each option belongs to the command that reads it; a stray one is
    // almost certainly a mistake worth pointing out.
    static const std::map<std::string, std::vector<std::string>> allowed {
        {"", {"--data-dir", "--host", "--port", "--token-lifetime", "--releases"}},
        {"release-keygen", {"--out"}},
        {"sign-release", {"--package", "--key", "--notes"}},
        {"seed-demo", {"--data-dir", "--password"}},
        {"add-user", {"--data-dir", "--email", "--name", "--password", "--tenant"}},
    };
    // The key always exists: command is empty or one of the four words accepted above, and help
    // has already returned.
    const auto& permitted = allowed.at(arguments.command);
    for (const auto& [option, value] : arguments.options) {
        if (std::find(permitted.begin(), permitted.end(), option) == permitted.end()) {
            error = option + " does not apply here";
            return std::nullopt;
        }
    }
    // Roles are kept apart from options, so they need their own check.
    if (!arguments.roles.empty() && arguments.command != "add-user") {
        error = "--role does not apply here";
        return std::nullopt;
    }
    return arguments;
}

std::optional<long> wholeNumber(const std::string& text)
{
    long value = 0;
    // from_chars takes no leading '+' or blanks, and the end check refuses trailing text such as
    // "80x". A value outside the range of long fails too.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Answers nullopt when the option was not given, and otherwise the stored value, which may be
// empty.
std::optional<std::string> option(const Arguments& arguments, const std::string& name)
{
    auto found = arguments.options.find(name);
    if (found == arguments.options.end())
        return std::nullopt;
    return found->second;
}

// Prints the message with the program's prefix and gives exit status 1; argument errors in main
// exit with 2 instead.
int fail(const std::string& message)
{
    std::cerr << "halvern-platform: " << message << '\n';
    return 1;
}

int runSeedDemo(server::IdentityStore& store, const Arguments& arguments)
{
    // The optional --password is passed through as given (absent stays absent). The passwords
    // printed are the ones seedDemo answers.
    auto accounts = server::seedDemo(store, option(arguments, "--password"));
    if (!accounts)
        return fail(accounts.error().message);
    std::cout << "Demo accounts (email, password, workspace, roles):\n";
    for (const auto& account : *accounts) {
        std::string roles;
        for (const auto& role : account.roles)
            roles += (roles.empty() ? "" : ",") + role;
        std::cout << "  " << account.email << "  " << account.password << "  " << account.tenantName << "  " << roles
                  << '\n';
    }
    return 0;
}

int runAddUser(server::IdentityStore& store, const Arguments& arguments)
{
    // Missing text options become empty strings for addUser to judge, while the password stays
    // optional.
    server::AddUserRequest request {option(arguments, "--email").value_or(""), option(arguments, "--name").value_or(""),
        option(arguments, "--password"), option(arguments, "--tenant").value_or(""), arguments.roles};
    auto added = server::addUser(store, std::move(request));
    if (!added)
        return fail(added.error().message);
    std::string roles;
    // The roles listed are the ones asked for on the command line, joined with commas.
    for (const auto& role : arguments.roles)
        roles += (roles.empty() ? "" : ",") + role;
    std::cout << (added->createdUser ? "Created user " : "Updated user ") << added->user.email << " ("
              << added->user.id << ") in " << (added->createdTenant ? "new tenant " : "tenant ") << added->tenant.name
              << " (" << added->tenant.id << ") with roles " << roles << '\n';
    return 0;
}

int runReleaseKeygen(const Arguments& arguments)
{
    auto base = option(arguments, "--out");
    // An empty --out= is refused as well as a missing one.
    if (!base || base->empty())
        return fail("release-keygen needs --out BASE");
    // generateReleaseKeys answers the public key text, which is printed at the end.
    auto publicKey = server::releases::generateReleaseKeys(*base);
    if (!publicKey)
        return fail(publicKey.error().message);
    std::cout << "Wrote " << *base << ".pub and " << *base << ".key (keep the .key file secret).\n"
              << "Build the desktop with -DHALVERN_UPDATE_PUBLIC_KEY=<the second line of " << *base << ".pub>:\n"
              << *publicKey;
    return 0;
}

int runSignRelease(const Arguments& arguments)
{
    auto package = option(arguments, "--package");
    auto key = option(arguments, "--key");
    if (!package || !key)
        return fail("sign-release needs --package FILE and --key SECRET_KEY");
    // --notes stays optional; the message shows the path that signRelease answers.
    auto signature = server::releases::signRelease({*package, *key, option(arguments, "--notes")});
    if (!signature)
        return fail(signature.error().message);
    std::cout << "Wrote " << signature->string() << '\n';
    return 0;
}

int runServer(const std::filesystem::path& dataDir, server::PlatformConfig config, const Arguments& arguments)
{
    auto host = option(arguments, "--host").value_or("127.0.0.1");
    long port = 0;
    if (auto given = option(arguments, "--port")) {
        // Port 0 is allowed and is the default; the usage text promises a free port in that case.
        auto parsed = wholeNumber(*given);
        if (!parsed || *parsed < 0 || *parsed > 65535)
            return fail("--port must be a number from 0 to 65535");
        port = *parsed;
    }
    if (auto given = option(arguments, "--token-lifetime")) {
        auto parsed = wholeNumber(*given);
        if (!parsed || *parsed < 1)
            return fail("--token-lifetime must be a whole number of seconds above 0");
        // Overrides the loaded lifetime in this copy of the config; nothing here writes it back.
        config.accessTokenLifetime = std::chrono::seconds(*parsed);
    }

    EventLoop loop;
    // The three databases open in turn, and any failure ends the run before anything listens. Each
    // store outlives platform, which is declared after them and so is destroyed first.
    auto store = server::IdentityStore::open(dataDir / server::kIdentityDatabaseFile);
    if (!store)
        return fail(store.error().message);
    auto sync = server::SqliteSyncStore::open(dataDir / server::kSyncDatabaseFile);
    if (!sync)
        return fail(sync.error().message);
    SystemClock clock;
    auto telemetry = server::TelemetryStore::open(dataDir / server::kTelemetryDatabaseFile, clock);
    if (!telemetry)
        return fail(telemetry.error().message);
    server::PlatformServer platform(loop, **store, **sync, clock, std::move(config));
    // A relative --releases path is made absolute against the current directory at start.
    platform.serveReleases(option(arguments, "--releases").has_value()
            ? std::filesystem::absolute(*option(arguments, "--releases"))
            : dataDir / "releases");
    platform.setTelemetryStore(telemetry->get());
    // The cast cannot lose bits because the port was checked to lie between 0 and 65535.
    auto listening = platform.listen(host, static_cast<unsigned short>(port));
    if (!listening)
        return fail(listening.error().message);
    // Scripts and tests read the address from this line.
    std::cout << "halvern-platform listening on " << platform.url() << std::endl;

    // SIGINT or SIGTERM stops the loop, so run returns and the program exits with 0. The handler
    // ignores the error code and the signal number.
    boost::asio::signal_set signals(loop.context(), SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) {
        logging::logInfo("platform", "stopping");
        loop.stop();
    });
    // Blocks until the signal handler stops the loop.
    loop.run();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string error;
    // Argument errors print the message and the usage text, then exit with 2.
    auto arguments = parseArguments(argc, argv, error);
    if (!arguments) {
        std::cerr << "halvern-platform: " << error << "\n\n" << kUsage;
        return 2;
    }
    if (arguments->command == "help") {
        std::cout << kUsage;
        return 0;
    }
    try {
        // The release commands touch no data folder.
        if (arguments->command == "release-keygen")
            return runReleaseKeygen(*arguments);
        if (arguments->command == "sign-release")
            return runSignRelease(*arguments);
        // The data folder is resolved, and its config loaded or created, only for the commands
        // that use it.
        auto dataDir = option(*arguments, "--data-dir").has_value()
            ? std::filesystem::absolute(*option(*arguments, "--data-dir"))
            : server::defaultDataDir();
        auto config = server::loadOrCreateConfig(dataDir);
        if (!config)
            return fail(config.error().message);
        if (arguments->command.empty()) {
            // Only the server writes a log file, in the data folder's logs directory.
            logging::hostLog().openFile(dataDir / "logs" / "halvern-platform.log");
            return runServer(dataDir, std::move(*config), *arguments);
        }
        // The command line prints its own results; log lines would only get in the way.
        logging::hostLog().setEcho(false);
        // By this point the command is seed-demo or add-user, and both work on the identity
        // database alone.
        auto store = server::IdentityStore::open(dataDir / server::kIdentityDatabaseFile);
        if (!store)
            return fail(store.error().message);
        return arguments->command == "seed-demo" ? runSeedDemo(**store, *arguments) : runAddUser(**store, *arguments);
    } catch (const std::exception& failure) {
        // An exception from any step becomes a failure message and exit status 1 instead of ending
        // the process uncaught.
        return fail(failure.what());
    }
}
