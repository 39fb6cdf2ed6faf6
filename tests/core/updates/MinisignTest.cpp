/*
 * Checks minisign signing, parsing and verification, plus version comparison. Small helpers read
 * and write files in binary and rewrite one line of a signature file, which the tests use to build
 * tampered or malformed variants of a good signature; the line indexes are 0 untrusted comment, 1
 * signature, 2 trusted comment, 3 global signature. The interop fixture runs the installed
 * minisign tool on files in a temporary directory, in both directions.
 */
#include "TestSupport.h"
#include "updates/Installation.h"
#include "updates/Minisign.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace halvern::updates {
namespace {

std::string minisignReadFile(const std::filesystem::path& path)
{
    // Binary mode keeps the package's NUL and 0xff bytes intact, so the bytes read back match what
    // was signed.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string minisignSigned(const MinisignSecretKey& key, std::string_view message, std::string comment)
{
    auto signature = signMessage(key, message, std::move(comment));
    // Records a failure but still returns, with an empty string, so the test goes on to its later
    // checks.
    EXPECT_TRUE(signature.ok());
    return signature.ok() ? signature.value() : std::string();
}

void minisignWriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Replaces the n-th line (0-based) of a signature file.
std::string minisignWithLine(const std::string& file, int index, const std::string& line)
{
    std::istringstream in(file);
    std::string result, current;
    // Each line is written back with a newline, so the output always ends in one; an index past
    // the end leaves the text unchanged.
    for (int i = 0; std::getline(in, current); ++i)
        result += (i == index ? line : current) + "\n";
    return result;
}

std::string minisignLine(const std::string& file, int index)
{
    std::istringstream in(file);
    std::string current;
    for (int i = 0; std::getline(in, current); ++i) {
        if (i == index)
            return current;
    }
    // Empty when the file has fewer than index + 1 lines.
    return {};
}

TEST(MinisignVerify, RefusesEverythingButTheSignedBytesUnderTheRightKey)
{
    auto key = generateKeyPair();
    auto other = generateKeyPair();
    // The length 17 keeps the embedded NUL byte; the whole package is 1017 bytes.
    std::string package = std::string("package bytes \x01\x00\x03", 17) + std::string(1000, 'x');
    auto signed_ = signMessage(key.secretKey, package, "timestamp:1\tfile:halvern-1.1.0-linux-x86_64.tar.gz");
    ASSERT_TRUE(signed_.ok());
    auto fromOther = signMessage(other.secretKey, package, "timestamp:1\tfile:halvern-1.1.0-linux-x86_64.tar.gz");
    ASSERT_TRUE(fromOther.ok());
    // Only the trusted comment line changes while the global signature over the old text stays, so
    // the refusal must name the trusted comment.
    std::string edited = minisignWithLine(*signed_, 2, "trusted comment: timestamp:1\tfile:halvern-9.9.9-linux-x86_64.tar.gz");
    // The other key's signature under this key's id: only the bytes differ.
    std::string forgedId = minisignWithLine(*fromOther, 1, minisignLine(*signed_, 1).substr(0, 16) + minisignLine(*fromOther, 1).substr(16));

    struct Case {
        const char* name;
        std::string signature;
        std::string message;
        const char* error; // empty: accepted
    };
    // error is a fragment the failure message must contain, so each case proves which check
    // refused it.
    std::vector<Case> cases {
        {"valid", *signed_, package, ""},
        {"another key", *fromOther, package, "another key"},
        {"truncated download", *signed_, package.substr(0, package.size() - 1), "does not verify"},
        {"different bytes", *signed_, "other bytes", "does not verify"},
        {"edited trusted comment", edited, package, "trusted comment"},
        {"other key's signature under our key id", forgedId, package, "does not verify"},
    };
    auto publicKey = parsePublicKey(formatPublicKey(key.publicKey));
    ASSERT_TRUE(publicKey.ok()) << publicKey.error().message;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parseSignature(c.signature);
        // Every case parses, forged and edited ones included; the refusal must come from
        // verifySignature.
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        auto verified = verifySignature(*publicKey, *parsed, c.message);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(verified.ok()) << verified.error().message;
        } else {
            ASSERT_FALSE(verified.ok());
            EXPECT_NE(verified.error().message.find(c.error), std::string::npos) << verified.error().message;
        }
    }
}

TEST(MinisignParse, RefusesMalformedFilesAndReadsEveryFormOfTheKey)
{
    auto key = generateKeyPair();
    auto good = minisignSigned(key.secretKey, "x", "comment");
    // Each entry breaks one rule of the format. The three-lines case searches back from size - 2
    // to skip the final newline, so only the global signature line is cut; 96 base64 characters
    // decode to just 72 bytes.
    const std::vector<std::pair<const char*, std::string>> badSignatures {
        {"empty", ""},
        {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1)},
        {"no untrusted comment", minisignWithLine(good, 0, "comment: x")},
        {"signature not base64", minisignWithLine(good, 1, "!!!!")},
        {"signature too short", minisignWithLine(good, 1, minisignLine(good, 1).substr(0, 96))},
        {"unknown algorithm", minisignWithLine(good, 1, "WHg" + minisignLine(good, 1).substr(3))},
        {"no trusted comment", minisignWithLine(good, 2, "comment: x")},
        {"global signature missing", minisignWithLine(good, 3, "")},
        {"oversized", std::string(20000, 'a')},
    };
    for (const auto& [name, text] : badSignatures) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(parseSignature(text).ok());
    }

    auto file = formatPublicKey(key.publicKey);
    auto line = minisignLine(file, 1);
    // 56 base64 characters decode to 42 bytes; the whole file and this bare line must parse to the
    // same key and key id.
    ASSERT_EQ(line.size(), 56u);
    std::string encodedFile = "dW50cnVzdGVk"; // refused below: base64 of a text that is no key file
    for (const auto& text : {file, line}) {
        auto parsed = parsePublicKey(text);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        EXPECT_EQ(parsed->key, key.publicKey.key);
        EXPECT_EQ(parsed->keyId, key.publicKey.keyId);
    }
    EXPECT_FALSE(parsePublicKey(encodedFile).ok());
    EXPECT_FALSE(parsePublicKey("").ok());
    // A file whose comment line is replaced is refused, although its bare key line alone parses.
    EXPECT_FALSE(parsePublicKey(minisignWithLine(file, 0, "comment")).ok());

    auto secret = parseSecretKey(formatSecretKey(key.secretKey));
    ASSERT_TRUE(secret.ok()) << secret.error().message;
    EXPECT_EQ(secret->key, key.secretKey.key);
}

// The minisign tool itself (Debian's package) must accept what we sign and
// we must accept what it signs, in both of its signature forms.
class MinisignInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists("/usr/bin/minisign"))
            GTEST_SKIP() << "minisign is not installed (scripts/setup.sh installs it)";
        // The package mixes text with a NUL and a 0xff byte, so both sides must treat it as
        // binary.
        minisignWriteFile(dir / "package.tar.gz", std::string(5000, 'p') + std::string("\x00\xff", 2) + "end");
    }

    ProcessOutcome tool(std::vector<std::string> arguments)
    {
        auto outcome = runProcess("/usr/bin/minisign", arguments, std::chrono::seconds(30));
        EXPECT_TRUE(outcome.ok());
        // A failed start records a failure and returns a default outcome so the caller's exit-code
        // check still runs.
        return outcome.ok() ? *outcome : ProcessOutcome {};
    }

    test::TempDir dir;
};

TEST_F(MinisignInterop, EachSideVerifiesTheOther)
{
    // Ours → the tool.
    auto ours = generateKeyPair();
    minisignWriteFile(dir / "ours.pub", formatPublicKey(ours.publicKey));
    auto package = minisignReadFile(dir / "package.tar.gz");
    // The tool's -V looks for the signature at the package path plus .minisig, so every signature
    // here is written under that name.
    minisignWriteFile(dir / "package.tar.gz.minisig", minisignSigned(ours.secretKey, package, "timestamp:1\tfile:package.tar.gz"));
    EXPECT_EQ(tool({"-V", "-p", (dir / "ours.pub").string(), "-m", (dir / "package.tar.gz").string()}).exitCode, 0);
    // The tool refuses an edited trusted comment too, so the file above is really checked.
    auto edited = minisignWithLine(minisignReadFile(dir / "package.tar.gz.minisig"), 2, "trusted comment: edited");
    minisignWriteFile(dir / "package.tar.gz.minisig", edited);
    EXPECT_NE(tool({"-V", "-p", (dir / "ours.pub").string(), "-m", (dir / "package.tar.gz").string()}).exitCode, 0);

    // The tool → ours: a key without password, prehashed and legacy signatures.
    ASSERT_EQ(tool({"-G", "-W", "-p", (dir / "tool.pub").string(), "-s", (dir / "tool.key").string()}).exitCode, 0);
    auto toolKey = parsePublicKey(minisignReadFile(dir / "tool.pub"));
    ASSERT_TRUE(toolKey.ok()) << toolKey.error().message;
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        std::vector<std::string> sign {"-S", "-s", (dir / "tool.key").string(), "-m", (dir / "package.tar.gz").string(),
            "-t", "release 1.1.0"};
        // -l asks for a legacy signature; without it the tool signs a hash of the file, which
        // parseSignature reports as prehashed.
        if (legacy)
            sign.push_back("-l");
        ASSERT_EQ(tool(sign).exitCode, 0);
        auto signature = parseSignature(minisignReadFile(dir / "package.tar.gz.minisig"));
        ASSERT_TRUE(signature.ok()) << signature.error().message;
        EXPECT_EQ(signature->prehashed, !legacy);
        EXPECT_EQ(signature->trustedComment, "release 1.1.0");
        EXPECT_TRUE(verifySignature(*toolKey, *signature, package).ok());
        // One appended byte must fail verification, so the passing check above is not vacuous.
        EXPECT_FALSE(verifySignature(*toolKey, *signature, package + "x").ok());
    }
    // The tool's secret key (no password) signs through us, and the tool agrees.
    auto toolSecret = parseSecretKey(minisignReadFile(dir / "tool.key"));
    ASSERT_TRUE(toolSecret.ok()) << toolSecret.error().message;
    minisignWriteFile(dir / "package.tar.gz.minisig", minisignSigned(*toolSecret, package, "ours with the tool's key"));
    EXPECT_EQ(tool({"-V", "-p", (dir / "tool.pub").string(), "-m", (dir / "package.tar.gz").string()}).exitCode, 0);
}

TEST(UpdateVersions, CompareAndValidate)
{
    // Parts compare as numbers, so 1.0.9 < 1.0.10 and 1.1.0 > 1.0.99; a prerelease sorts before
    // its release.
    EXPECT_LT(compareVersions("1.0.9", "1.0.10"), 0);
    EXPECT_GT(compareVersions("1.1.0", "1.0.99"), 0);
    EXPECT_LT(compareVersions("1.1.0-rc.1", "1.1.0"), 0);
    EXPECT_EQ(compareVersions("2.0.0", "2.0.0"), 0);
    // Exactly three numeric parts are required, and versions with slashes or .. are refused.
    for (const char* bad : {"", "1.0", "1.0.0.0", "../1.0.0", "1.0.0/..", "1.0.0-a/b", "a.b.c", "1.0.0-..x"})
        EXPECT_FALSE(isValidVersion(bad)) << bad;
    EXPECT_TRUE(isValidVersion("1.0.10-rc.1"));
}

} // namespace
} // namespace halvern::updates
