#include "sync/Checksum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace halvern;
using namespace halvern::sync;

// The expected texts and digests were produced once by Node.js with
// JSON.stringify(payload, Object.keys(payload).sort()) and SHA-256, the way
// the platform computes them.
TEST(SyncChecksum, MatchesTheJavaScriptDigestByteForByte)
{
    struct Case {
        const char* what;
        const char* payload; // JSON text
        const char* text;    // what is hashed
        const char* digest;
    };
    const Case cases[] = {
        {"null payload", "null", "null", "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b"},
        {"nested names that are not top-level are dropped", R"({"b":1,"a":{"a":2,"c":3}})", R"({"a":{"a":2},"b":1})",
         "e4a1d2fff0762739131f965cd33ec3a51443af1af09d9da24914d2dfbb6520bf"},
        {"empty object", "{}", "{}", "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"},
        {"empty array and object", R"({"a":[],"b":{}})", R"({"a":[],"b":{}})",
         "9959f7ea5ff37e0cf81634a894845a335eb6e26fbad0877944e9bc009b4f0644"},
        {"integers, -0 and integers beyond 2^53",
         R"({"n":[0,-0,1,-1,42,9007199254740993,12345678901234567890,-9223372036854775808]})",
         R"({"n":[0,0,1,-1,42,9007199254740992,12345678901234567000,-9223372036854776000]})",
         "84cac9c10b96753eb5b68b7480eb215df88566e83142e83d0cff9f6f66b48ab2"},
        {"fractions and exponents",
         R"({"f":[0.1,1.5,-2.25,1.5e-7,0.000001,1e-7,1e21,1e20,123456789012345680000,1.7976931348623157e308,5e-324,0.30000000000000004,100.0,2.50]})",
         R"({"f":[0.1,1.5,-2.25,1.5e-7,0.000001,1e-7,1e+21,100000000000000000000,123456789012345680000,1.7976931348623157e+308,5e-324,0.30000000000000004,100,2.5]})",
         "131f68adb8bdbc9978cf0a7d1a8566dde196fdb8da729024d52e93d83358418d"},
        {"escapes", R"({"s":"quote\" backslash\\ slash/ \b\f\n\r\t \u0001\u001f\u007f end"})",
         "{\"s\":\"quote\\\" backslash\\\\ slash/ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f end\"}",
         "75bbd50070e6943582f44ff6bab8438bc8c1eed5b32dea251651f707dbb6c16c"},
        {"non-ASCII is written raw", R"({"s":"Zürich – 東京 😀 \u2028"})",
         "{\"s\":\"Zürich – 東京 😀 \xE2\x80\xA8\"}",
         "a32cb9e6ab9cb1bac9d6e49066a0e4d7a454db20aa1eb9b1b2d43d0681e1a2a3"},
        {"objects inside arrays are filtered too",
         R"({"list":[{"list":1,"x":2},[{"id":"a","x":1}],"x",null,true,false],"id":"p1"})",
         R"({"id":"p1","list":[{"list":1},[{"id":"a"}],"x",null,true,false]})",
         "ca8b43aaadf8f5e3f5eb5486360e5a19ba9ecd5f1fac704d7bd5ce8992774116"},
        {"names sorted by character code", R"({"zeta":1,"Alpha":2,"alpha":3,"_u":4,"10":5,"9":6})",
         R"({"10":5,"9":6,"Alpha":2,"_u":4,"alpha":3,"zeta":1})",
         "af4deb409ba0edf75d3da24e9b0c094a571763616d646836bc4934bc25e23df2"},
        {"names above U+FFFF sort by UTF-16 code unit", R"({"\uff01":1,"\ud83d\ude00":2})",
         "{\"😀\":2,\"！\":1}", "c97d01429c864fb3c08b02523a167c69017bb6860885dfc219e23f8ebb28d9e9"},
        {"the list filters every depth", R"({"data":{"data":{"data":{"data":1,"x":2}},"id":"d"},"projectId":"P-9"})",
         R"({"data":{"data":{"data":{"data":1}}},"projectId":"P-9"})",
         "fc13dac62a38791aefcb652261744da6517188075c5dfd45f3122660b027c828"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json payload = Json::parse(c.payload);
        EXPECT_EQ(checksumText(payload), c.text);
        EXPECT_EQ(checksumPayload(payload), c.digest);
    }
}

TEST(SyncChecksum, FormatsNumbersAsJavaScriptDoes)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {7, "7"},
        {-7, "-7"},
        {1.5e-7, "1.5e-7"},
        {-1.5e-7, "-1.5e-7"},
        {1e-6, "0.000001"},
        {1.25e-6, "0.00000125"},
        {1e21, "1e+21"},
        {1.5e21, "1.5e+21"},
        {999999999999999900000.0, "999999999999999900000"},
        {123.456, "123.456"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatJsNumber(c.value), c.text) << c.text;
}
