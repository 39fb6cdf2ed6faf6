/*
 * Table tests for `parseCommandLine`: each accepted argument list must give the expected mode,
 * command, arguments text and port. Each unusable one must give no command line and a non-empty
 * error.
 */
#include "cli/CommandLine.h"

#include <gtest/gtest.h>

using namespace halvern::host;

TEST(CommandLine, ParsesTheFrontDoors)
{
    struct Case {
        std::vector<std::string> arguments;
        Mode mode;
        const char* command;
        const char* json;
        unsigned short port;
    };
    // A call with no JSON gets "{}"; `--data-dir` is accepted before the mode word; without
    // `--port` the port is 0.
    const Case cases[] = {
        {{}, Mode::Auto, "", "", 0},
        {{"--version"}, Mode::Version, "", "", 0},
        {{"--data-dir", "/tmp/x", "serve", "--port", "8123"}, Mode::Serve, "", "", 8123},
        {{"call", "app_paths"}, Mode::Call, "app_paths", "{}", 0},
        {{"--data-dir", "d", "call", "secure_store_get", R"({"key":"k"})"}, Mode::Call, "secure_store_get", R"({"key":"k"})", 0},
    };
    for (const auto& c : cases) {
        auto parsed = parseCommandLine(c.arguments);
        ASSERT_TRUE(parsed.commandLine) << parsed.error;
        EXPECT_EQ(parsed.commandLine->mode, c.mode);
        EXPECT_EQ(parsed.commandLine->command, c.command);
        EXPECT_EQ(parsed.commandLine->argumentsJson, c.json);
        EXPECT_EQ(parsed.commandLine->port, c.port);
    }
}

TEST(CommandLine, RefusesWhatItCannotUse)
{
    // Refused in turn: a port above 65535, `--data-dir` with no value, `call` with no command,
    // `--demo` on its own, and an unknown word.
    for (auto arguments : std::vector<std::vector<std::string>> {
             {"--port", "70000"}, {"--data-dir"}, {"call"}, {"--demo"}, {"frobnicate"}}) {
        auto parsed = parseCommandLine(arguments);
        EXPECT_FALSE(parsed.commandLine) << arguments.front();
        EXPECT_FALSE(parsed.error.empty());
    }
}
