/*
 * Tests how CredentialVault keeps a value in the keyring. The value is cut into chunks of 1200
 * UTF-16 units, the last one shorter, stored under keys derived from a generation made for each
 * write. The value's own key holds a manifest naming that generation and the chunk count. The
 * fixture runs the vault's set, get and remove on its loop and reads the raw store alongside, so
 * each test can check which keys exist after a write, a failed write or a removal.
 */
#include "core/identity/IdentityTestSupport.h"
#include "identity/SecureVault.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::identity;
using identity_test_support::KeyringStore;

// Named rather than anonymous: every test file shares one unity build.
namespace secure_vault_test {

// The vault over the real Secret Service of the test session.
class SecureVaultTest : public ::testing::Test {
protected:
    void SetUp() override { HALVERN_REQUIRE_KEYRING(); }

    Result<void> set(const std::string& value) { return loop.runSync(vault.set(key, value)); }
    Result<std::optional<std::string>> get() { return loop.runSync(vault.get(key)); }
    Result<void> remove() { return loop.runSync(vault.remove(key)); }

    // Reads and parses the manifest straight from the store. It uses EXPECT rather than ASSERT so
    // it can return a value; on failure it returns an empty manifest, and the test then fails its
    // comparisons.
    ChunkManifest manifest()
    {
        auto raw = store.get(key);
        EXPECT_TRUE(raw.ok() && *raw);
        auto parsed = raw.ok() && *raw ? parseManifest(**raw) : std::nullopt;
        EXPECT_TRUE(parsed) << "the key holds no manifest";
        return parsed.value_or(ChunkManifest {});
    }

    // The full set of keys a manifest accounts for: its own key plus one chunk key per index of
    // its generation. Comparing this with presentKeys shows that no stray chunk survived.
    std::set<std::string> keysOf(const ChunkManifest& m)
    {
        std::set<std::string> keys {key};
        for (std::size_t i = 0; i < m.count; ++i)
            keys.insert(chunkKey(key, m.generation, i));
        return keys;
    }

    EventLoop loop;
    test::RunningLoop running {loop};
    KeyringStore store;
    CredentialVault vault {loop, store};
    const std::string key = "identity.session.v1";
};

} // namespace secure_vault_test

using namespace secure_vault_test;

TEST_F(SecureVaultTest, ALongValueIsStoredInChunksAndThePreviousGenerationIsRemoved)
{
    // 3,000 UTF-16 units in 4,500 bytes: the chunks are measured in units.
    std::string value;
    for (int i = 0; i < 1500; ++i)
        value += "é";
    value += std::string(1500, 'a');
    ASSERT_EQ(utf16Length(value), 3000u);

    auto stored = set(value);
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    auto first = manifest();
    // 3000 units at 1200 per chunk: two full chunks and 600 left over.
    ASSERT_EQ(first.count, 3u);
    EXPECT_EQ(first.generation.size(), 36u) << "the generation is a UUID";
    EXPECT_EQ(store.presentKeys(), keysOf(first));
    std::vector<std::size_t> units;
    for (std::size_t i = 0; i < first.count; ++i)
        units.push_back(utf16Length(store.get(chunkKey(key, first.generation, i))->value()));
    EXPECT_EQ(units, (std::vector<std::size_t> {1200, 1200, 600}));

    auto read = get();
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read.value(), value);

    std::string shortValue = "short \xF0\x9F\x8F\x97"; // ends outside the basic plane
    // Eight UTF-16 units fit in one chunk under a new generation: six for the ASCII text and a
    // surrogate pair for the last character.
    ASSERT_TRUE(set(shortValue).ok());
    auto second = manifest();
    EXPECT_NE(second.generation, first.generation);
    EXPECT_EQ(second.count, 1u);
    EXPECT_EQ(store.presentKeys(), keysOf(second)) << "the first generation's chunks were left behind";
    EXPECT_EQ(get().value(), shortValue);

    ASSERT_TRUE(set("").ok());
    EXPECT_EQ(manifest().count, 1u) << "an empty value is one empty chunk";
    EXPECT_EQ(get().value(), "");

    ASSERT_TRUE(remove().ok());
    EXPECT_TRUE(store.presentKeys().empty());
    EXPECT_EQ(get().value(), std::nullopt);
    EXPECT_TRUE(remove().ok()) << "removing an absent key succeeds";
}

TEST_F(SecureVaultTest, ALegacyValueIsReadAsItIsAndAMissingChunkReadsAsNothing)
{
    // A plain value written directly under the key, with no manifest, is returned unchanged.
    ASSERT_TRUE(store.set(key, "{\"provider\":\"velmora\"}").ok());
    EXPECT_EQ(get().value(), "{\"provider\":\"velmora\"}");
    // Writing over it replaces it with a manifest and leaves nothing else.
    ASSERT_TRUE(set(std::string(2500, 'c')).ok());
    EXPECT_EQ(store.presentKeys(), keysOf(manifest()));

    // 2500 units make three chunks of 1200, 1200 and 100; dropping the middle one leaves a gap.
    auto chunked = manifest();
    ASSERT_TRUE(store.remove(chunkKey(key, chunked.generation, 1)).ok());
    auto partial = get();
    ASSERT_TRUE(partial.ok()) << partial.error().message;
    // A missing chunk is not an error: get succeeds with no value.
    EXPECT_EQ(partial.value(), std::nullopt);

    // A manifest naming more chunks than exist is no value either.
    ASSERT_TRUE(store.set(key, "__hvn_chunked_v1__:" + chunked.generation + ":7").ok());
    EXPECT_EQ(get().value(), std::nullopt);
}

TEST_F(SecureVaultTest, AFailedWriteRemovesThisGenerationAndKeepsThePreviousValue)
{
    // 1500 units make two chunks of the earlier generation.
    ASSERT_TRUE(set(std::string(1500, 'o')).ok());
    auto before = manifest();

    // The second chunk of the new generation, then the manifest itself.
    for (auto failing : std::vector<std::function<bool(const std::string&)>> {
             [&](const std::string& k) { return k != key && k.ends_with(".1"); },
             [&](const std::string& k) { return k == key; }}) {
        // The first filter fails the chunk at index 1, relying on chunk keys ending in their index
        // after a dot, and spares the manifest key. The second fails only the manifest, after all
        // new chunks were written. failWrites is emptied again before the checks and the next
        // round.
        store.failWrites = failing;
        auto refused = set(std::string(3000, 'n'));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message, "credential_store_set: refused by the test");
        store.failWrites = nullptr;

        EXPECT_EQ(manifest().generation, before.generation);
        EXPECT_EQ(store.presentKeys(), keysOf(before)) << "chunks of the failed generation were left behind";
        EXPECT_EQ(get().value(), std::string(1500, 'o'));
    }
}
