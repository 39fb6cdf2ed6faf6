#include "Platform.h"
#include "base/AppInfo.h"
#include "app/Application.h"
#include "cli/CommandLine.h"
#include "logging/HostLog.h"
#include "server/BridgeDispatch.h"
#include "server/BrowserServer.h"
#include "resources/EmbeddedResources.h"
#include "updates/UpdateService.h"
#include "window/MainWindow.h"

#include <boost/asio/signal_set.hpp>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <iostream>
#include <pthread.h>
#include <unistd.h>

using namespace halvern;

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Builds the application context on a thread with an 8 MiB stack and waits
// for it, as the start-up of every front door does.
Result<std::unique_ptr<app::Application>> buildContext(const host::CommandLine& line, bool echoLog)
{
    struct Job {
        const host::CommandLine* line;
        bool echoLog;
        std::optional<Result<std::unique_ptr<app::Application>>> result;
    } job {&line, echoLog, std::nullopt};

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStackBytes);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attributes,
        [](void* raw) -> void* {
            auto* job = static_cast<Job*>(raw);
            bool inMemory = job->line->demo;
            app::Options options {job->line->dataDir, inMemory, job->echoLog};
            // The front doors watch the network; a single command does not.
            if (job->line->mode != host::Mode::Call)
                options.networkSignal = network::createSystemNetworkSignal;
            auto credentials = inMemory ? platform::createMemoryCredentialStore() : platform::createCredentialStore();
            job->result.emplace(app::Application::create(options, platform::createPathResolver(job->line->dataDir),
                std::move(credentials)));
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::exit(1);
    }
    pthread_join(thread, nullptr);
    if (!job.result->ok())
        return Error::failed("the application context failed during creation: " + job.result->error().message);
    return std::move(*job.result);
}

int runCall(app::Application& application, const host::CommandLine& line)
{
    auto parsed = parseJsonBounded(line.argumentsJson, host::kBridgeMessageLimits);
    if (!parsed) {
        std::cerr << "the arguments of call must be a JSON object: " << parsed.error().message << '\n';
        return 1;
    }
    Json args = std::move(*parsed);
    if (!application.loop().startThread()) {
        std::cerr << "unable to create thread with 8MiB stack\n";
        return 1;
    }
    auto result = application.loop().runSync([&]() -> Task<Result<Json>> {
        // The command line boots the core as the application does: the
        // database is opened (and migrated) and the last session restored
        // before any command runs.
        HALVERN_CO_TRY(co_await application.boot());
        co_return co_await application.call(line.command, args, commands::Capability::all());
    }());
    application.loop().stop();
    if (!result) {
        std::cerr << result.error().message << '\n';
        return 1;
    }
    std::cout << dumpJson(*result, 2) << '\n';
    return 0;
}

Task<void> bootInBackground(app::Application* application)
{
    auto opened = co_await application->boot();
    if (!opened)
        logging::logError("host", "database: " + opened.error().message);
}

int runServe(app::Application& application, const host::CommandLine& line)
{
    host::BrowserServer server(application, host::BrowserServer::randomToken());
    auto listening = server.listen(line.port);
    if (!listening) {
        std::cerr << listening.error().message << '\n';
        return 1;
    }
    if (line.demo)
        logging::logInfo("host", "demo session: data is kept in memory and is gone when Halvern stops");
    // Stdout carries the address for the person (or test) who started us.
    std::cout << "Halvern is serving on " << server.url() << std::endl;
    boost::asio::signal_set signals(application.loop().context(), SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { application.loop().stop(); });
    // The start-up runs at once, so the first page's call finds it done.
    application.loop().spawnDetached(bootInBackground(&application));
    application.loop().run();
    return 0;
}

// Prints the bridge contract: the areas are installed as for any run, but in
// a throw-away folder with in-memory secrets, so describing touches nothing
// of the user's and needs no keyring.
int runDescribe(const host::CommandLine& line)
{
    std::error_code error;
    auto scratch = std::filesystem::temp_directory_path(error) / fmt::format("halvern-describe-{}", ::getpid());
    app::Options options {scratch, true, false};
    auto created = app::Application::create(options, platform::createPathResolver(scratch),
        platform::createMemoryCredentialStore());
    int code = 0;
    if (!created) {
        std::cerr << created.error().message << '\n';
        code = 1;
    } else {
        Json manifest = (*created)->commands().manifest();
        if (line.typescript)
            std::cout << commands::manifestToTypeScript(manifest);
        else
            std::cout << dumpJson(manifest, 2) << '\n';
        created->reset();
    }
    std::filesystem::remove_all(scratch, error);
    return code;
}

int runWindow(app::Application& application, const host::CommandLine& line,
    std::chrono::steady_clock::time_point launched, std::vector<std::string> arguments)
{
    // Only the window installs updates: it can restart into the new version
    // with the arguments it was started with, and close once that has started.
    application.service<updates::UpdateService>().attachHost(
        updates::HostControl {std::move(arguments), [] { host::quitMainWindow(); }});
    if (!application.loop().startThread()) {
        std::cerr << "unable to create thread with 8MiB stack\n";
        return 1;
    }
    // The start-up (the database and its migrations, the settings, the
    // session restored from the keyring) runs on the core thread while GTK
    // and WebKit start on this one; the page's first call then finds it done
    // or joins it (every step is idempotent, the session restore shared).
    application.loop().spawnDetached(bootInBackground(&application));
    int code = host::runMainWindow(application, host::WindowOptions {line.exitAfterFirstCall, launched});
    application.loop().stop();
    return code;
}

bool displayAvailable()
{
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv)
{
    auto launched = std::chrono::steady_clock::now();
    auto parsed = host::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.commandLine) {
        std::cerr << parsed.error << "\n\n" << host::usageText();
        return 2;
    }
    auto line = *parsed.commandLine;
    if (line.mode == host::Mode::Help) {
        std::cout << host::usageText();
        return 0;
    }
    if (line.mode == host::Mode::Version) {
        std::cout << app::kVersion << '\n';
        return 0;
    }
    if (line.mode == host::Mode::SelfCheck) {
        // Reaching this line means the executable and its libraries loaded;
        // the embedded UI must be there too.
        if (!resources::find("index.html")) {
            std::cerr << "the embedded UI is missing\n";
            return 1;
        }
        std::cout << app::kVersion << '\n';
        return 0;
    }
    if (line.mode == host::Mode::Auto)
        line.mode = displayAvailable() ? host::Mode::Window : host::Mode::Serve;

    if (line.mode == host::Mode::Describe)
        return runDescribe(line);

    // Standard output belongs to the JSON result in call mode.
    auto context = buildContext(line, line.mode != host::Mode::Call);
    if (!context) {
        std::cerr << context.error().message << '\n';
        return 1;
    }
    auto& application = **context;
    try {
        logging::logInfo("host", fmt::format("Halvern {} starting ({} mode)", app::kVersion,
            line.mode == host::Mode::Window ? "window" : line.mode == host::Mode::Serve ? "browser" : "call"));
        switch (line.mode) {
        case host::Mode::Call:
            return runCall(application, line);
        case host::Mode::Serve:
            return runServe(application, line);
        default:
            return runWindow(application, line, launched, std::vector<std::string>(argv + 1, argv + argc));
        }
    } catch (const std::exception& error) {
        std::cerr << "error while running Halvern desktop: " << error.what() << '\n';
        return 1;
    }
}
