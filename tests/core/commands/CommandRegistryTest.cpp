#include "TestSupport.h"

#include "commands/CommandRegistry.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::commands;

namespace {

struct RegistryFixture : ::testing::Test {
    RegistryFixture()
    {
        registry.add(CommandSpec {"echo",
                         Type::object({required("key", Type::text()), optional("count", Type::number()),
                             optional("mode", Type::literal({"loud", "quiet"}))}),
                         Type::text()},
            [this](const Json& args) -> Task<Result<Json>> {
                ++handlerRuns;
                co_return args["key"];
            });
        registry.add(CommandSpec {"explode"}, [](const Json&) -> Task<Result<Json>> {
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
        const char* reason;
        Json details = nullptr;
    };
    const Case cases[] = {
        {"unknown command", "nope", Json::object(), ErrorCode::Permission, "command nope not found", "command.unknown"},
        {"registered but not granted", "explode", Json::object(), ErrorCode::Permission, "command explode not allowed",
            "command.not_allowed"},
        {"missing argument", "echo", Json::object(), ErrorCode::InvalidArgument, "invalid args `key` for command `echo`",
            "command.invalid_arguments", Json {{"argument", "key"}}},
        {"non-text argument", "echo", Json {{"key", 5}}, ErrorCode::InvalidArgument,
            "invalid args `key` for command `echo`: expected text", "command.invalid_arguments", Json {{"argument", "key"}}},
        {"optional argument of the wrong type", "echo", Json {{"key", "a"}, {"count", "x"}}, ErrorCode::InvalidArgument,
            "`count`", "command.invalid_arguments", Json {{"argument", "count"}}},
        {"arguments that are not an object", "echo", Json::array(), ErrorCode::InvalidArgument, "expected an object",
            "command.invalid_arguments"},
        {"a choice outside the list", "echo", Json {{"key", "a"}, {"mode", "shouty"}}, ErrorCode::InvalidArgument,
            "invalid args `mode` for command `echo`: expected one of loud, quiet", "command.invalid_arguments",
            Json {{"argument", "mode"}}},
    };
    for (const auto& c : cases) {
        auto result = call(c.name, c.args, ui);
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error().code, c.code) << c.what;
        EXPECT_NE(result.error().message.find(c.fragment), std::string::npos) << c.what << ": " << result.error().message;
        EXPECT_EQ(result.error().reason, c.reason) << c.what;
        EXPECT_EQ(result.error().details, c.details) << c.what;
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

TEST(Envelope, CarriesTheReasonAndDetailsAfterTheExistingKeys)
{
    struct Case {
        Error error;
        const char* envelope;
    };
    const Case cases[] = {
        {Error::failed("Invalid credentials").withReason("auth.invalid_credentials"),
            R"({"ok":false,"error":"Invalid credentials","code":"failed","reason":"auth.invalid_credentials"})"},
        {Error::conflict("The project changed elsewhere").withReason("sync.conflict").withDetails(Json {{"remoteVersion", 4}}),
            R"({"ok":false,"error":"The project changed elsewhere","code":"conflict","reason":"sync.conflict","details":{"remoteVersion":4}})"},
        {Error::notFound("No such project"), R"({"ok":false,"error":"No such project","code":"not_found"})"},
        {Error::invalidArgument("bad").withDetails(Json {{"field", "email"}}),
            R"({"ok":false,"error":"bad","code":"invalid_argument","details":{"field":"email"}})"},
        // Details are an object or nothing.
        {Error::failed("odd").withDetails(Json::array({1})), R"({"ok":false,"error":"odd","code":"failed"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toEnvelopeText(Result<Json>(c.error)), c.envelope);
}

namespace {
Handler answersNull()
{
    return [](const Json&) -> Task<Result<Json>> { co_return Json(nullptr); };
}
} // namespace

TEST(CommandDeclarations, AreasRegisterUnderTheirOwnNameAndOnlyOnce)
{
    CommandRegistry registry;
    auto settings = registry.area("settings");
    settings.add(CommandSpec {"settings.get"}, answersNull());
    EXPECT_THROW(settings.add(CommandSpec {"logging.recent"}, answersNull()), std::logic_error);
    EXPECT_THROW(settings.add(CommandSpec {"settingsget"}, answersNull()), std::logic_error);
    EXPECT_THROW(settings.add(CommandSpec {"settings.get"}, answersNull()), std::logic_error) << "registered twice";
    EXPECT_THROW(settings.add(CommandSpec {"settings.bad", Type::text()}, answersNull()), std::logic_error)
        << "arguments must be an object";
    auto native = registry.area("native", {"host_metadata"});
    native.add(CommandSpec {"host_metadata"}, answersNull());
    EXPECT_EQ(registry.names(), (std::vector<std::string> {"host_metadata", "settings.get"}));
}

TEST(CommandDeclarations, ThePagesGrantsComeFromTheDeclarations)
{
    CommandRegistry registry;
    registry.add(CommandSpec {"a.page", Type::object({}), Type::null(), Callers::Page}, answersNull());
    registry.add(CommandSpec {"a.both"}, answersNull());
    registry.add(CommandSpec {"a.operator", Type::object({}), Type::null(), Callers::CommandLine}, answersNull());
    auto page = registry.pageCapability();
    EXPECT_TRUE(page.allows("a.page"));
    EXPECT_TRUE(page.allows("a.both"));
    EXPECT_FALSE(page.allows("a.operator"));
    EXPECT_FALSE(page.allows("a.unknown"));
}

TEST(CommandDeclarations, TheManifestBecomesOneTypeScriptContract)
{
    CommandRegistry registry;
    auto trust = Type::literal({"trusted", "blocked"}).named("DeviceTrust");
    auto state = Type::object({required("deviceTrust", trust), required("error", Type::text().orNull(), "The last failure."),
                                  optional("roles", Type::array(Type::text())), required("counts", Type::record(Type::integer()))})
                     .named("State", "What the page shows.");
    registry.add(CommandSpec {"demo.state", Type::object({optional("limit", Type::number())}), state, Callers::Both, "Reads it."},
        answersNull());
    registry.add(CommandSpec {"demo.secret", Type::object({required("key", Type::text())}), Type::null(), Callers::CommandLine},
        answersNull());
    registry.declareEvent({"demo://state", state});

    Json manifest = registry.manifest();
    EXPECT_EQ(manifest["types"]["DeviceTrust"], (Json {{"kind", "literal"}, {"values", {"trusted", "blocked"}}}));
    EXPECT_EQ(manifest["commands"][0]["callers"], Json::array({"command_line"}));
    EXPECT_EQ(manifest["commands"][1]["result"], (Json {{"ref", "State"}}));

    std::string ts = manifestToTypeScript(manifest);
    for (const char* expected : {
             "export type DeviceTrust = 'trusted' | 'blocked';\n",
             "/** What the page shows. */\nexport interface State {\n  deviceTrust: DeviceTrust;\n"
             "  /** The last failure. */\n  error: string | null;\n  roles?: string[];\n"
             "  counts: Record<string, number>;\n}\n",
             "  'demo.state': {\n    args: {\n      limit?: number;\n    };\n    result: State;\n  };\n",
             "  'demo.secret': {\n    args: {\n      key: string;\n    };\n    result: null;\n  };\n",
             "export const PAGE_COMMANDS = [\n  'demo.state',\n] as const;\n",
             "export interface EventMap {\n  'demo://state': State;\n}\n",
         })
        EXPECT_NE(ts.find(expected), std::string::npos) << "missing:\n" << expected << "\nin:\n" << ts;
}
