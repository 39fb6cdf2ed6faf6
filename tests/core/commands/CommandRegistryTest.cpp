/*
 * Exercises CommandRegistry from the outside. Each fixture invokes a command by running the invoke
 * coroutine to completion on its own event loop, and each test checks the Result, or the JSON
 * envelope built from it. Refusals (unknown, not granted, malformed arguments) must happen before
 * any handler runs, and the fixtures prove this with a counter that their handlers bump. Other
 * tests cover areas that restrict command names, the page capability derived from each spec's
 * callers, and the manifest with its TypeScript rendering. The remaining tests cover nested
 * argument checking with size bounds, and result checking that ignores those bounds.
 */
#include "TestSupport.h"

#include "commands/CommandRegistry.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::commands;

namespace {

// Registers two commands. "echo" declares object arguments and a text result. "explode" declares
// only its name and always throws, so invocation must turn an exception into a failed Result.
struct RegistryFixture : ::testing::Test {
    RegistryFixture()
    {
        // The three argument shapes (a required text, an optional number, an optional choice of
        // two literals) are what the refusal cases below probe one by one.
        registry.add(CommandSpec {"echo",
                         Type::object({required("key", Type::text()), optional("count", Type::number()),
                             optional("mode", Type::literal({"loud", "quiet"}))}),
                         Type::text()},
            [this](const Json& args) -> Task<Result<Json>> {
                // Counts handler runs, so a test can prove that a refused call never reached this
                // body.
                ++handlerRuns;
                // Answers the "key" argument unchanged, so sending {"key":"k1"} yields the value
                // "k1".
                co_return args["key"];
            });
        // A spec with only a name still accepts a call with null arguments: the exploding call
        // below reaches this handler rather than being refused.
        registry.add(CommandSpec {"explode"}, [](const Json&) -> Task<Result<Json>> {
            throw std::runtime_error("boom");
            // The unreachable co_return makes the lambda a coroutine, so the throw happens inside
            // the task that invoke runs and not at the moment the handler is called.
            co_return Json();
        });
    }
    // Takes the arguments by value and moves them into invoke; runSync drives the loop until the
    // task finishes, so callers always get a finished Result.
    Result<Json> call(std::string name, Json args, const Capability& granted)
    {
        return loop.runSync(registry.invoke(name, std::move(args), granted));
    }
    // Members are built in declaration order, so the loop exists before RunningLoop takes it. They
    // are destroyed in reverse, so RunningLoop ends before the loop goes away.
    EventLoop loop;
    halvern::test::RunningLoop running {loop};
    CommandRegistry registry;
    // Fresh per test, because gtest builds a new fixture for each TEST_F.
    int handlerRuns = 0;
};

} // namespace

TEST_F(RegistryFixture, RefusesBeforeTheHandlerRuns)
{
    // Grants only "echo", so "explode" is registered but must be refused for lack of permission.
    Capability ui {"echo"};
    struct Case {
        const char* what;
        const char* name;
        Json args;
        ErrorCode code;
        const char* fragment;
        const char* reason;
        // Defaults to null for refusals that name no argument: unknown, not allowed, and
        // non-object arguments.
        Json details = nullptr;
    };
    // Unknown and not-granted commands share ErrorCode::Permission and differ only in reason.
    // Every argument refusal carries {"argument": name} except the non-object case.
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
        // The fragment only has to appear somewhere in the message; the full message is printed
        // when it does not.
        EXPECT_NE(result.error().message.find(c.fragment), std::string::npos) << c.what << ": " << result.error().message;
        EXPECT_EQ(result.error().reason, c.reason) << c.what;
        EXPECT_EQ(result.error().details, c.details) << c.what;
    }
    // Even the four "echo" calls with bad arguments left the counter at zero, so every argument
    // check ran before the handler.
    EXPECT_EQ(handlerRuns, 0);
}

TEST_F(RegistryFixture, RunsGrantedCommandsAndReportsThrownFailures)
{
    auto echoed = call("echo", Json {{"key", "k1"}}, Capability {"echo"});
    ASSERT_TRUE(echoed.ok());
    EXPECT_EQ(echoed.value(), "k1");
    // A success envelope carries only "ok" and "result", in that order.
    EXPECT_EQ(toEnvelope(echoed).dump(), R"({"ok":true,"result":"k1"})");

    // Capability::all() grants "explode", so the thrown exception, not a permission refusal,
    // decides the outcome.
    auto exploded = call("explode", nullptr, Capability::all());
    ASSERT_FALSE(exploded.ok());
    // The exception text becomes "error" with code "failed", and no reason or details keys are
    // added.
    EXPECT_EQ(toEnvelope(exploded).dump(), R"({"ok":false,"error":"boom","code":"failed"})");
}

// The exact text is compared, so key order matters: ok, error and code first, then reason and
// details only when they were set.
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
    // The array case shows that details that are not an object are dropped from the envelope
    // rather than written.
    for (const auto& c : cases)
        EXPECT_EQ(toEnvelopeText(Result<Json>(c.error)), c.envelope);
}

namespace {
// A handler that always answers null, for tests that only need a command to be registered.
Handler answersNull()
{
    return [](const Json&) -> Task<Result<Json>> { co_return Json(nullptr); };
}
} // namespace

TEST(CommandDeclarations, AreasRegisterUnderTheirOwnNameAndOnlyOnce)
{
    CommandRegistry registry;
    // Shows that this area takes only names starting with "settings.". A foreign prefix, a missing
    // dot, a repeated name and non-object arguments each throw std::logic_error at registration.
    auto settings = registry.area("settings");
    settings.add(CommandSpec {"settings.get"}, answersNull());
    EXPECT_THROW(settings.add(CommandSpec {"logging.recent"}, answersNull()), std::logic_error);
    EXPECT_THROW(settings.add(CommandSpec {"settingsget"}, answersNull()), std::logic_error);
    EXPECT_THROW(settings.add(CommandSpec {"settings.get"}, answersNull()), std::logic_error) << "registered twice";
    EXPECT_THROW(settings.add(CommandSpec {"settings.bad", Type::text()}, answersNull()), std::logic_error)
        << "arguments must be an object";
    // The listed exact names are accepted in this area without the "native." prefix.
    auto native = registry.area("native", {"host_metadata"});
    native.add(CommandSpec {"host_metadata"}, answersNull());
    // Names come back sorted, not in registration order: "host_metadata" precedes "settings.get"
    // although it was added later.
    EXPECT_EQ(registry.names(), (std::vector<std::string> {"host_metadata", "settings.get"}));
}

TEST(CommandDeclarations, ThePagesGrantsComeFromTheDeclarations)
{
    CommandRegistry registry;
    // Callers::Page and the default callers are granted to the page; Callers::CommandLine is not.
    // A name never registered is not granted either.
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
    // named() makes the manifest list the type once under "types" and refer to it elsewhere as
    // {"ref": name}.
    auto trust = Type::literal({"trusted", "blocked"}).named("DeviceTrust");
    // The third argument of required() is a description, rendered as a JSDoc comment above the
    // field; named() takes one for the type.
    auto state = Type::object({required("deviceTrust", trust), required("error", Type::text().orNull(), "The last failure."),
                                  optional("roles", Type::array(Type::text())), required("counts", Type::record(Type::integer()))})
                     .named("State", "What the page shows.");
    registry.add(CommandSpec {"demo.state", Type::object({optional("limit", Type::number())}), state, Callers::Both, "Reads it."},
        answersNull());
    registry.add(CommandSpec {"demo.secret", Type::object({required("key", Type::text())}), Type::null(), Callers::CommandLine},
        answersNull());
    // Pairs an event name with its payload type; it surfaces in the TypeScript EventMap.
    registry.declareEvent({"demo://state", state});

    Json manifest = registry.manifest();
    EXPECT_EQ(manifest["types"]["DeviceTrust"], (Json {{"kind", "literal"}, {"values", {"trusted", "blocked"}}}));
    // Commands are ordered by name, so "demo.secret" is first although it was registered second;
    // CommandLine is written as "command_line".
    EXPECT_EQ(manifest["commands"][0]["callers"], Json::array({"command_line"}));
    EXPECT_EQ(manifest["commands"][1]["result"], (Json {{"ref", "State"}}));

    // Arrays and records declared without a bound render with "at most 200". Optional fields get
    // "?", and only "demo.state" appears in PAGE_COMMANDS because "demo.secret" is for the command
    // line only.
    std::string ts = manifestToTypeScript(manifest);
    for (const char* expected : {
             "export type DeviceTrust = 'trusted' | 'blocked';\n",
             "/** What the page shows. */\nexport interface State {\n  deviceTrust: DeviceTrust;\n"
             "  /** The last failure. */\n  error: string | null;\n  roles?: string[] /* at most 200 */;\n"
             "  counts: Record<string, number> /* at most 200 */;\n}\n",
             "  'demo.state': {\n    args: {\n      limit?: number;\n    };\n    result: State;\n  };\n",
             "  'demo.secret': {\n    args: {\n      key: string;\n    };\n    result: null;\n  };\n",
             "export const PAGE_COMMANDS = [\n  'demo.state',\n] as const;\n",
             "export interface EventMap {\n  'demo://state': State;\n}\n",
         })
        EXPECT_NE(ts.find(expected), std::string::npos) << "missing:\n" << expected << "\nin:\n" << ts;
}

namespace {

// A command whose handler reads every field it declares, as handlers do:
// a value the check let through that is not of its declared type would
// throw or read what is not there.
struct NestedFixture : ::testing::Test {
    NestedFixture()
    {
        // Bounds here: up to 3 tags of at most 8 bytes each, and up to 2 integer fields. "note"
        // may be null, but "name" may only be text or absent.
        auto entity = Type::object({optional("name", Type::text()), required("kind", Type::literal({"rfi", "po"})),
            optional("tags", Type::array(Type::text(8), 3)), optional("note", Type::text().orNull()),
            optional("fields", Type::record(Type::integer(), 2))});
        // "parent" is required but may be null, so the key must be present. "cursor" is optional
        // and may be null, and "limit" is optional and may not be null.
        registry.add(CommandSpec {"demo.save",
                         Type::object({required("entity", entity), optional("limit", Type::integer()),
                             optional("cursor", Type::text().orNull()), required("parent", Type::text().orNull())}),
                         Type::text()},
            [this](const Json& args) -> Task<Result<Json>> {
                ++handlerRuns;
                // at() and get<>() throw on a missing or mistyped value, so any value that slips
                // past the check would surface here.
                const Json& entity = args.at("entity");
                std::string kind = entity.at("kind").get<std::string>();
                if (entity.contains("name"))
                    kind += entity.at("name").get<std::string>();
                if (entity.contains("tags"))
                    for (const auto& tag : entity.at("tags"))
                        kind += tag.get<std::string>();
                if (args.contains("limit"))
                    kind += std::to_string(args.at("limit").get<std::int64_t>());
                co_return Json(kind);
            });
    }
    // Every call is fully granted, so only the argument check can refuse it.
    Result<Json> call(Json args) { return loop.runSync(registry.invoke("demo.save", std::move(args), Capability::all())); }

    EventLoop loop;
    halvern::test::RunningLoop running {loop};
    CommandRegistry registry;
    int handlerRuns = 0;
};

} // namespace

TEST_F(NestedFixture, ChecksEveryFieldAtEveryDepthBeforeTheHandlerRuns)
{
    struct Case {
        const char* what;
        Json args;
        const char* path; // nullptr: accepted
        // The empty default matches any message, since find("") is always 0.
        const char* problem = "";
    };
    // Stands for a null "parent", which satisfies the required-but-nullable declaration.
    const Json parent = nullptr;
    const Case cases[] = {
        {"all there", Json {{"entity", {{"name", "A"}, {"kind", "rfi"}, {"tags", {"x"}}}}, {"parent", "p"}}, nullptr},
        {"optional fields left out", Json {{"entity", {{"kind", "po"}}}, {"parent", parent}}, nullptr},
        {"a field after a missing optional one is still checked",
            Json {{"entity", {{"kind", 7}}}, {"parent", parent}}, "entity.kind", "expected one of rfi, po"},
        {"a missing required field after a missing optional one", Json {{"entity", Json::object()}, {"parent", parent}},
            "entity.kind", "missing required one of rfi, po"},
        {"an item of a nested array", Json {{"entity", {{"kind", "po"}, {"tags", {"a", 2}}}}, {"parent", parent}},
            "entity.tags[1]", "expected text"},
        {"a value of a nested record", Json {{"entity", {{"kind", "po"}, {"fields", {{"n", "x"}}}}}, {"parent", parent}},
            "entity.fields.n", "expected a whole number"},
        {"an optional field sent as null", Json {{"entity", {{"kind", "po"}, {"name", nullptr}}}, {"parent", parent}},
            "entity.name", "expected text, not null"},
        {"an optional top-level field sent as null", Json {{"entity", {{"kind", "po"}}}, {"limit", nullptr}, {"parent", "p"}},
            "limit", "expected a whole number, not null"},
        {"null where the declaration allows it", Json {{"entity", {{"kind", "po"}, {"note", nullptr}}}, {"cursor", nullptr},
            {"parent", parent}}, nullptr},
        {"a required field that may be null, left out", Json {{"entity", {{"kind", "po"}}}}, "parent",
            "missing required text or null"},
        {"an array over its bound", Json {{"entity", {{"kind", "po"}, {"tags", {"a", "b", "c", "d"}}}}, {"parent", parent}},
            "entity.tags", "at most 3 items"},
        {"a record over its bound", Json {{"entity", {{"kind", "po"}, {"fields", {{"a", 1}, {"b", 2}, {"c", 3}}}}}, {"parent", parent}},
            "entity.fields", "at most 2 keys"},
        {"a text over its bound", Json {{"entity", {{"kind", "po"}, {"tags", {"123456789"}}}}, {"parent", parent}},
            "entity.tags[0]", "at most 8 bytes"},
        {"a whole number beyond 64 bits", Json {{"entity", {{"kind", "po"}}}, {"limit", 1e19}, {"parent", parent}},
            "limit", "expected a whole number"},
        {"an unsigned number beyond 64 signed bits", Json {{"entity", {{"kind", "po"}}}, {"limit", 18446744073709551615ull},
            {"parent", parent}}, "limit", "expected a whole number"},
        {"a fraction", Json {{"entity", {{"kind", "po"}}}, {"limit", 2.5}, {"parent", parent}}, "limit",
            "expected a whole number"},
        {"a whole number written as a float", Json {{"entity", {{"kind", "po"}}}, {"limit", 3.0}, {"parent", parent}}, nullptr},
    };
    // Counts the cases that succeeded, to compare against the handler's counter afterwards.
    int accepted = 0;
    for (const auto& c : cases) {
        auto result = call(c.args);
        // A null path marks a case that must be accepted; its message is printed only if it was
        // refused.
        if (!c.path) {
            EXPECT_TRUE(result.ok()) << c.what << ": " << (result ? "" : result.error().message);
            accepted += result.ok() ? 1 : 0;
            continue;
        }
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error().code, ErrorCode::InvalidArgument) << c.what;
        // Paths join object keys with dots and array items with [index]; record keys read like
        // object keys, as in entity.fields.n.
        EXPECT_EQ(result.error().details, (Json {{"argument", c.path}})) << c.what << ": " << result.error().message;
        EXPECT_NE(result.error().message.find(c.problem), std::string::npos) << c.what << ": " << result.error().message;
    }
    // Equal counts show that the handler ran once per accepted case and never for a refused one.
    EXPECT_EQ(handlerRuns, accepted) << "the handler ran only for the accepted calls";
}

TEST(DeclaredTypes, OneOfExplainsWithTheAlternativeThatGotFurthest)
{
    // orNull() is a choice between two alternatives, and a mismatch is explained through whichever
    // alternative matched further.
    auto type = Type::object({required("id", Type::text())}).orNull();
    auto mismatch = type.check(Json {{"id", 3}});
    ASSERT_TRUE(mismatch);
    // {"id":3} matches the object alternative up to its field, so the path points into that
    // object.
    EXPECT_EQ(mismatch->path, "id");
    mismatch = type.check(Json(5));
    ASSERT_TRUE(mismatch);
    // A bare number fails both alternatives at the top, so the problem names them together.
    EXPECT_EQ(mismatch->problem, "expected an object or null");
}

TEST(DeclaredTypes, ResultsAreCheckedForTheirShapeAndNotTheirBounds)
{
    CommandRegistry registry;
    // "items" is bounded at 2, yet the five-item result below passes, because checkResult checks
    // shape only.
    registry.add(CommandSpec {"demo.list", Type::object({}),
                     Type::object({required("items", Type::array(Type::object({required("id", Type::text())}), 2))})},
        answersNull());
    Json many = Json::array();
    for (int i = 0; i < 5; ++i)
        many.push_back(Json {{"id", std::to_string(i)}});
    // An empty answer means the result fits; otherwise checkResult returns a message naming the
    // path.
    EXPECT_FALSE(registry.checkResult("demo.list", Json {{"items", many}}));
    // Turns one id into a number, a shape error that must be reported even among too many items.
    many[3]["id"] = 3;
    auto mismatch = registry.checkResult("demo.list", Json {{"items", many}});
    ASSERT_TRUE(mismatch);
    EXPECT_NE(mismatch->find("at `items[3].id`: expected text"), std::string::npos) << *mismatch;
}
