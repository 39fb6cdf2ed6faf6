#pragma once

#include "base/Error.h"
#include "base/Task.h"
#include "native/Platform.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern {
class EventLoop;
}

namespace halvern::identity {

// Where secrets (the session, the PIN hash) are kept.
class ISecureVault {
public:
    virtual ~ISecureVault() = default;
    virtual Task<Result<void>> set(std::string key, std::string value) = 0;
    // Null when nothing is stored under the key.
    virtual Task<Result<std::optional<std::string>>> get(std::string key) = 0;
    virtual Task<Result<void>> remove(std::string key) = 0;
};

inline constexpr std::string_view kChunkManifestMarker = "__hvn_chunked_v1__";
inline constexpr std::size_t kMaxChunkUnits = 1200;

// Splits UTF-8 text into chunks of at most `maxUnits` UTF-16 code units
// (the measure of the credential stores' size limits) without splitting a
// character: a character outside the basic plane counts two units and starts
// a new chunk when it does not fit. An empty text is one empty chunk.
std::vector<std::string> splitIntoChunks(std::string_view text, std::size_t maxUnits = kMaxChunkUnits);
// The number of UTF-16 code units the UTF-8 text takes.
std::size_t utf16Length(std::string_view text);

struct ChunkManifest {
    std::string generation;
    std::size_t count = 0;
};
// "__hvn_chunked_v1__:<generation>:<count>".
std::string formatManifest(const ChunkManifest& manifest);
// A manifest only when the marker and a colon lead, the generation is not
// empty and the count is a whole number; anything else is a plain value.
std::optional<ChunkManifest> parseManifest(std::string_view value);
// "<key>.<generation>.<index>".
std::string chunkKey(std::string_view key, std::string_view generation, std::size_t index);

// The vault over the operating system's credential store. A value is
// written as chunks of one generation and then a manifest under the key
// itself, so a store that limits the size of one entry can hold a whole
// session, and a failed write never damages the value stored before.
// Calls to the store block, so each operation runs on the worker pool, and
// operations run one at a time in the order they were called: the worker
// pool has more than one thread, and a sign-out's delete overtaken by an
// earlier refresh's write would leave a session behind.
class CredentialVault final : public ISecureVault {
public:
    CredentialVault(EventLoop& loop, native::ICredentialStore& store);

    Task<Result<void>> set(std::string key, std::string value) override;
    Task<Result<std::optional<std::string>>> get(std::string key) override;
    Task<Result<void>> remove(std::string key) override;

    // The same operations run where they are called (the worker pool).
    static Result<void> setBlocking(native::ICredentialStore& store, const std::string& key, const std::string& value);
    static Result<std::optional<std::string>> getBlocking(native::ICredentialStore& store, const std::string& key);
    static Result<void> removeBlocking(native::ICredentialStore& store, const std::string& key);

private:
    // Waits for the operations called before this one; the returned guard
    // lets the next one start when it goes.
    class Turn;
    Task<std::shared_ptr<Turn>> waitForTurn();

    struct Queue;
    EventLoop& m_loop;
    native::ICredentialStore& m_store;
    std::shared_ptr<Queue> m_queue;
};

} // namespace halvern::identity
