/*
 * Tests parseJsonBounded, which refuses JSON text above a byte size or a nesting depth, and
 * checkJsonLimits, which runs the same check without parsing. A table of cases pairs each text and
 * its limits with either acceptance or a fragment of the expected InvalidArgument message. A
 * second test parses a valid value and reads a nested element back.
 */
#include "base/BoundedJson.h"

#include <gtest/gtest.h>

using namespace halvern;

namespace bounded_json_test {

// Puts depth opening brackets, then the inner text, then as many closing ones, so nested(2, "1")
// gives "[[1]]".
std::string nested(std::size_t depth, std::string_view inner = "")
{
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

struct Case {
    const char* what;
    std::string text;
    JsonLimits limits;
    const char* refusal; // a part of the refusal's message, or nullptr when the text is accepted
};

} // namespace bounded_json_test

using namespace bounded_json_test;

TEST(BoundedJson, AcceptsWhatKeepsToTheLimitsAndRefusesTheRest)
{
    // The first member is the byte size and the second the depth, judging by the messages: {1024,
    // 64} is refused as "larger than 1 KiB" and "deeper than 64 levels".
    const JsonLimits depth64 {1024 * 1024, 64};
    // With a depth of 1, ["\\", [1]] is refused because the escaped backslash ends the string and
    // [1] opens a second level; in the escaped-quote case the brackets stay inside the string. For
    // size, a quote, 1022 x's and a quote make exactly 1024 bytes and are accepted, while 1023 x's
    // make 1025 bytes and are refused.
    const Case cases[] = {
        {"64 levels", nested(64), depth64, nullptr},
        {"65 levels", nested(65), depth64, "The JSON text is nested deeper than 64 levels"},
        {"100,000 levels", nested(100000), depth64, "nested deeper than 64 levels"},
        {"unclosed levels", std::string(100000, '{'), depth64, "nested deeper than 64 levels"},
        {"objects count as levels", std::string(R"({"a":)") + nested(64) + "}", depth64, "nested deeper than 64"},
        {"brackets inside strings", R"({"a":")" + std::string(500, '[') + R"("})", depth64, nullptr},
        {"an escaped quote does not end the string", R"(["\"[[[[[[[[", 1])", JsonLimits {1024, 1}, nullptr},
        {"an escaped backslash does", R"(["\\", [1]])", JsonLimits {1024, 1}, "nested deeper than 1 levels"},
        {"a scalar", "  \"[[[[[\"  ", JsonLimits {1024, 0}, nullptr},
        // The parser skips a byte-order mark; the depth count must not stop there.
        {"a byte-order mark before the levels", "\xEF\xBB\xBF" + nested(100000), depth64, "nested deeper than 64 levels"},
        {"at the size limit", std::string(R"(")") + std::string(1022, 'x') + "\"", JsonLimits {1024, 64}, nullptr},
        {"above the size limit", std::string(R"(")") + std::string(1023, 'x') + "\"", JsonLimits {1024, 64},
            "The JSON text is larger than 1 KiB"},
        {"not JSON", "{\"name\": ", depth64, "The text is not valid JSON"},
        {"empty", "", depth64, "The text is not valid JSON"},
    };
    // An accepted case prints the refusal message if it fails. A refused case must fail with
    // InvalidArgument, and its message must contain the expected fragment.
    for (const auto& c : cases) {
        auto parsed = parseJsonBounded(c.text, c.limits);
        if (!c.refusal) {
            EXPECT_TRUE(parsed.ok()) << c.what << ": " << (parsed.ok() ? "" : parsed.error().message);
            continue;
        }
        ASSERT_FALSE(parsed.ok()) << c.what;
        EXPECT_EQ(parsed.error().code, ErrorCode::InvalidArgument) << c.what;
        EXPECT_NE(parsed.error().message.find(c.refusal), std::string::npos) << c.what << ": " << parsed.error().message;
    }
}

TEST(BoundedJson, ParsesTheValueItChecked)
{
    // The nesting stays well inside kMaxJsonDepth, so the text parses, and list[1][1][0] reaches
    // the innermost 3.
    auto parsed = parseJsonBounded(R"({"name":"host_metadata","args":{"list":[1,[2,[3]]]}})", {1024, kMaxJsonDepth});
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ((*parsed)["args"]["list"][1][1][0], 3);
    // The check alone leaves text that is not JSON to the parser.
    EXPECT_FALSE(checkJsonLimits("not json at all", {1024, kMaxJsonDepth}).has_value());
}
