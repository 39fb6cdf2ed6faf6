#pragma once

#include "TestSupport.h"
#include "app/Application.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace halvern::test {

// A fixture over the whole composed application as the page drives it: its
// core loop running on a thread of its own and every command called with
// the page's grants. A test's SetUp builds its options and calls `start`.
class ComposedApplicationTest : public ::testing::Test {
protected:
    // Creates the application over `dir` (the options' data folder is set
    // here) and starts its loop; the caller asserts on the answer.
    Result<void> start(app::Options options, std::unique_ptr<native::ICredentialStore> credentials,
        std::vector<module::Definition> modules = app::coreModules())
    {
        options.dataDir = dir.path();
        options.echoLog = false;
        auto created = app::Application::create(std::move(options), platform::createPathResolver(dir.path()),
            std::move(credentials), std::move(modules));
        if (!created)
            return created.error();
        application = std::move(created.value());
        running = std::make_unique<RunningLoop>(application->loop());
        return {};
    }

    // Stops the loop before the application goes, as the host does.
    void stop()
    {
        running.reset();
        application.reset();
    }

    void TearDown() override { stop(); }

    Result<Json> call(std::string name, Json args = Json::object())
    {
        return application->loop().runSync(application->call(name, std::move(args), application->uiCapability()));
    }

    // The command line, the machine's operator: it configures the machine
    // without a session, which the page may not.
    Result<Json> asOperator(std::string name, Json args)
    {
        return application->loop().runSync(application->call(name, std::move(args), commands::Capability::all()));
    }

    TempDir dir;
    std::unique_ptr<app::Application> application;
    std::unique_ptr<RunningLoop> running;
};

} // namespace halvern::test
