/*
 * Tests the shared result machinery: HALVERN_TRY and HALVERN_CO_TRY passing on the first error,
 * compile-time lookups in a KeyTable, and the typed Id wrapper. fetch and check each give either a
 * value or an Error with a code, a reason and details. combined and combinedLater chain the two,
 * one plainly and one as a coroutine, and the Try test runs every mix of success and failure
 * through both forms and compares the outcomes.
 */
#include "TestSupport.h"

#include "base/Error.h"
#include "base/EventLoop.h"
#include "base/Id.h"
#include "base/KeyTable.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace halvern;

// Named rather than anonymous: every test file shares one unity build.
namespace error_test {

Result<std::string> fetch(bool ok)
{
    if (ok)
        return std::string(64, 'x'); // longer than the small-string buffer
    // The failure carries a code, a reason and JSON details, so the callers can check that all
    // three pass through HALVERN_TRY unchanged.
    return Error::notFound("No such record").withReason("record.missing").withDetails(Json {{"id", "r-1"}});
}

Result<void> check(bool ok)
{
    if (ok)
        return {};
    return Error::invalidArgument("Bad input");
}

// Every early exit of a function written with HALVERN_TRY.
Result<std::size_t> combined(bool fetched, bool checked, int* reachedEnd)
{
    // On an error the macro returns it from combined at once, so neither check nor the counter
    // below runs.
    std::string text = HALVERN_TRY(fetch(fetched));
    HALVERN_TRY(check(checked));
    // Counts the calls that got past both steps; the test expects 1 only when fetch and check both
    // succeed.
    ++*reachedEnd;
    return text.size();
}

Task<Result<std::string>> fetchLater(bool ok) { co_return fetch(ok); }

// The coroutine form, around a co_await.
Task<Result<std::size_t>> combinedLater(bool fetched, bool checked)
{
    std::string text = HALVERN_CO_TRY(co_await fetchLater(fetched));
    HALVERN_CO_TRY(check(checked));
    co_return text.size();
}

enum class Colour { Red, Green, Blue };

// Blue is left out on purpose, so the test can see what key() gives for a value the table does not
// list.
inline constexpr auto kColourKeys = keyTable<Colour>({
    {Colour::Red, "red"},
    {Colour::Green, "green"},
});
static_assert(kColourKeys.isOneToOne());
static_assert(kColourKeys.key(Colour::Green) == "green");
static_assert(kColourKeys.find("red") == Colour::Red);
// Two values mapping to the same key make the table fail the one-to-one check.
static_assert(!keyTable<Colour>({{Colour::Red, "red"}, {Colour::Blue, "red"}}).isOneToOne());

using ProjectId = Id<struct ProjectIdTag>;
using UserId = Id<struct UserIdTag>;
static_assert(!std::is_convertible_v<std::string, ProjectId>, "construction from text is explicit");
static_assert(!std::is_convertible_v<UserId, ProjectId>, "one kind of id is not another");

} // namespace error_test

using namespace error_test;

TEST(Try, HandsTheFirstErrorToTheCallerUnchanged)
{
    struct Case {
        bool fetched;
        bool checked;
        std::optional<std::size_t> value;
        ErrorCode code;
        const char* reason;
    };
    // Fetch runs first, so when both fail the caller sees NotFound with the fetch's reason, not
    // the check's InvalidArgument. The code and reason in the success row are never read.
    const Case cases[] = {
        {true, true, 64, ErrorCode::Failed, ""},
        {false, true, std::nullopt, ErrorCode::NotFound, "record.missing"},
        {false, false, std::nullopt, ErrorCode::NotFound, "record.missing"},
        {true, false, std::nullopt, ErrorCode::InvalidArgument, ""},
    };
    EventLoop loop;
    test::RunningLoop running(loop);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fetched) + "/" + std::to_string(c.checked));
        int reachedEnd = 0;
        auto result = combined(c.fetched, c.checked, &reachedEnd);
        // runSync drives the coroutine form to completion on the loop, so both forms are compared
        // against the same row.
        auto later = loop.runSync(combinedLater(c.fetched, c.checked));
        EXPECT_EQ(reachedEnd, c.value ? 1 : 0);
        for (const auto* outcome : {&result, &later}) {
            ASSERT_EQ(outcome->ok(), c.value.has_value());
            if (c.value) {
                EXPECT_EQ(outcome->value(), *c.value);
                continue;
            }
            EXPECT_EQ(outcome->error().code, c.code);
            EXPECT_EQ(outcome->error().reason, c.reason);
        }
    }
    // The null counter pointer is never dereferenced, because the fetch fails before that line is
    // reached.
    EXPECT_EQ(combined(false, true, nullptr).error().details, (Json {{"id", "r-1"}})) << "details travel too";

    // A named result is copied from, a temporary one moved from.
    auto named = fetch(true);
    // HALVERN_TRY on the lvalue named must leave it intact; the check on named afterwards still
    // sees all 64 characters.
    auto copied = [&]() -> Result<std::string> { return HALVERN_TRY(named); }();
    EXPECT_EQ(copied.value(), std::string(64, 'x'));
    EXPECT_EQ(named.value(), std::string(64, 'x'));
}

TEST(KeyTable, LooksUpBothWaysAndOnlyExactly)
{
    EXPECT_EQ(kColourKeys.key(Colour::Red), "red");
    EXPECT_EQ(kColourKeys.key(Colour::Blue), "") << "a value the table does not list has no key";
    EXPECT_EQ(kColourKeys.find("green"), Colour::Green);
    // find matches the exact text only, so a capitalised key or an empty key finds nothing.
    EXPECT_FALSE(kColourKeys.find("Green").has_value());
    EXPECT_FALSE(kColourKeys.find("").has_value());
    EXPECT_EQ(errorCodeName(ErrorCode::NotFound), "not_found");
    EXPECT_EQ(errorCodeName(ErrorCode::Conflict), "conflict");
}

TEST(Id, ComparesHashesAndTravelsAsText)
{
    ProjectId a("prj-1");
    ProjectId b(std::string("prj-2"));
    EXPECT_EQ(a, ProjectId("prj-1"));
    EXPECT_LT(a, b);
    EXPECT_EQ(a.text(), "prj-1");
    EXPECT_TRUE(ProjectId().empty());
    // Equal ids compare and hash alike, so the set keeps two of the three.
    std::unordered_set<ProjectId> ids {a, b, ProjectId("prj-1")};
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(a.toJson(), "prj-1");
    EXPECT_EQ(ProjectId::fromJson("prj-3").value(), ProjectId("prj-3"));
    // An id read from JSON must be a non-empty string; empty text, a number and null are all
    // refused.
    for (const Json& refused : {Json(""), Json(7), Json(nullptr)})
        EXPECT_EQ(ProjectId::fromJson(refused).error().code, ErrorCode::InvalidArgument) << refused.dump();
}
