#include "TestSupport.h"

#include "commands/CommandRegistry.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::commands;

namespace {

struct RegistryFixture : ::testing::Test {
    RegistryFixture()
    {
        registry.add("echo", {ArgSpec {"key"}, ArgSpec {"count", ArgType::Number, false}},
            [this](const Json& args) -> Task<Result<Json>> {
                ++handlerRuns;
                co_return args["key"];
            });
        registry.add("explode", {}, [](const Json&) -> Task<Result<Json>> {
            throw std::runtime_error("boom");
            co_return Json();
        });
    }
    Result<Json> call(std::string name, Json args, const Capability& granted)
    {
        return loop.runSync(registry.invoke(name, std::move(args), granted));
    }
    EventLoop loop;
    halvern::test::RunningLoop running {loop};
    CommandRegistry registry;
    int handlerRuns = 0;
};

} // namespace

TEST_F(RegistryFixture, RefusesBeforeTheHandlerRuns)
{
    Capability ui {"echo"};
    struct Case {
        const char* what;
        const char* name;
        Json args;
        ErrorCode code;
        const char* fragment;
    };
    const Case cases[] = {
        {"unknown command", "nope", Json::object(), ErrorCode::Permission, "command nope not found"},
        {"registered but not granted", "explode", Json::object(), ErrorCode::Permission, "command explode not allowed"},
        {"missing argument", "echo", Json::object(), ErrorCode::InvalidArgument, "invalid args `key` for command `echo`"},
        {"non-text argument", "echo", Json {{"key", 5}}, ErrorCode::InvalidArgument, "invalid args `key` for command `echo`: expected text"},
        {"optional argument of the wrong type", "echo", Json {{"key", "a"}, {"count", "x"}}, ErrorCode::InvalidArgument, "`count`"},
        {"arguments that are not an object", "echo", Json::array(), ErrorCode::InvalidArgument, "expected an object"},
    };
    for (const auto& c : cases) {
        auto result = call(c.name, c.args, ui);
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error().code, c.code) << c.what;
        EXPECT_NE(result.error().message.find(c.fragment), std::string::npos) << c.what << ": " << result.error().message;
    }
    EXPECT_EQ(handlerRuns, 0);
}

TEST_F(RegistryFixture, RunsGrantedCommandsAndReportsThrownFailures)
{
    auto echoed = call("echo", Json {{"key", "k1"}}, Capability {"echo"});
    ASSERT_TRUE(echoed.ok());
    EXPECT_EQ(echoed.value(), "k1");
    EXPECT_EQ(toEnvelope(echoed).dump(), R"({"ok":true,"result":"k1"})");

    auto exploded = call("explode", nullptr, Capability::all());
    ASSERT_FALSE(exploded.ok());
    EXPECT_EQ(toEnvelope(exploded).dump(), R"({"ok":false,"error":"boom","code":"failed"})");
}
