/*
 * Stores secrets in a credential store that limits entry size, by writing each value as chunks
 * under generation-tagged keys and then a manifest under the key itself. sequenceAt measures one
 * UTF-8 character, and the splitting and manifest helpers build the stored shapes that the
 * blocking set, get and remove use. The coroutine operations first take a turn from the shared
 * queue, so they reach the worker pool one at a time, in call order.
 */
#include "identity/SecureVault.h"

#include "base/EventLoop.h"
#include "base/Uuid.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <charconv>

namespace halvern::identity {

namespace vault_detail {

// The length in bytes of the UTF-8 sequence a lead byte starts, and how many
// UTF-16 units its character takes. A stray byte counts as one of each, so
// that damaged text is still split and kept byte for byte.
struct Sequence {
    std::size_t bytes;
    std::size_t units;
};

// Requires at < text.size(). The lead byte gives the length, which then needs enough bytes left
// and the 10xxxxxx form in each following byte, or the lead becomes a stray. For example, 0xC3
// 0xA9 gives {2, 1}, a four-byte emoji gives {4, 2} (a surrogate pair), and a lone 0xE2 at the end
// gives {1, 1}.
Sequence sequenceAt(std::string_view text, std::size_t at)
{
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    std::size_t units = 1;
    if (lead >= 0xF0 && lead <= 0xF7) {
        length = 4;
        units = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
        length = 2;
    }
    if (at + length > text.size())
        return {1, 1};
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
            return {1, 1};
    }
    return {length, units};
}

// Removal results are ignored, so a failed delete only leaves an orphaned chunk behind.
void removeChunks(native::ICredentialStore& store, const std::string& key, const std::string& generation,
    std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        (void)store.remove(chunkKey(key, generation, i));
}

} // namespace vault_detail

using namespace vault_detail;

std::size_t utf16Length(std::string_view text)
{
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        auto sequence = sequenceAt(text, at);
        units += sequence.units;
        at += sequence.bytes;
    }
    return units;
}

std::vector<std::string> splitIntoChunks(std::string_view text, std::size_t maxUnits)
{
    std::vector<std::string> chunks;
    std::string current;
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        auto sequence = sequenceAt(text, at);
        // A chunk closes only when the next character would overflow it and it already holds
        // something, so a character wider than the limit still gets its own chunk. With maxUnits 3
        // and "ab" then an emoji, a and b reach 2 units, and the emoji would make 4, so "ab"
        // closes.
        if (units + sequence.units > maxUnits && units > 0) {
            chunks.push_back(std::move(current));
            current.clear();
            units = 0;
        }
        current.append(text.substr(at, sequence.bytes));
        units += sequence.units;
        at += sequence.bytes;
    }
    // A non-empty text always leaves its last character in current; the chunks.empty() case pushes
    // the one empty chunk of an empty text.
    if (!current.empty() || chunks.empty())
        chunks.push_back(std::move(current));
    return chunks;
}

std::string formatManifest(const ChunkManifest& manifest)
{
    return std::string(kChunkManifestMarker) + ":" + manifest.generation + ":" + std::to_string(manifest.count);
}

std::optional<ChunkManifest> parseManifest(std::string_view value)
{
    std::string prefix = std::string(kChunkManifestMarker) + ":";
    if (value.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    auto rest = value.substr(prefix.size());
    // Searching from the right lets the generation contain colons. For "marker::3" the colon sits
    // at 0, so the empty generation is refused.
    auto colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    auto countText = rest.substr(colon + 1);
    if (countText.empty())
        return std::nullopt;
    ChunkManifest manifest;
    manifest.generation = std::string(rest.substr(0, colon));
    // The whole count text must be consumed, so "3x" or a count beyond size_t makes the value a
    // plain one.
    auto [end, error] = std::from_chars(countText.data(), countText.data() + countText.size(), manifest.count);
    if (error != std::errc() || end != countText.data() + countText.size())
        return std::nullopt;
    return manifest;
}

std::string chunkKey(std::string_view key, std::string_view generation, std::size_t index)
{
    return std::string(key) + "." + std::string(generation) + "." + std::to_string(index);
}

// The operations waiting for their turn, oldest first; each waits on a timer
// that never expires and is woken by cancelling it. It lives on the core thread.
struct CredentialVault::Queue {
    // Set while some operation holds a turn. It stays set across hand-offs and clears only when a
    // turn ends with nobody waiting.
    bool busy = false;
    std::deque<std::shared_ptr<boost::asio::steady_timer>> waiting;

    void next()
    {
        if (waiting.empty()) {
            busy = false;
            return;
        }
        // The turn passes straight to the oldest waiter; `busy` stays set.
        auto woken = std::move(waiting.front());
        waiting.pop_front();
        // Cancelling completes that waiter's async_wait as aborted, which resumes it inside
        // waitForTurn.
        woken->cancel();
    }
};

class CredentialVault::Turn {
public:
    explicit Turn(std::shared_ptr<Queue> queue) : m_queue(std::move(queue)) {}
    // Ending the last owner of the turn hands the vault to the next waiter. The shared queue
    // pointer outlives the vault's own if needed.
    ~Turn() { m_queue->next(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    std::shared_ptr<Queue> m_queue;
};

CredentialVault::CredentialVault(EventLoop& loop, native::ICredentialStore& store)
    : m_loop(loop)
    , m_store(store)
    , m_queue(std::make_shared<Queue>())
{
}

Task<std::shared_ptr<CredentialVault::Turn>> CredentialVault::waitForTurn()
{
    auto queue = m_queue;
    // A busy vault parks the caller on a timer set to the latest time point, so only next() can
    // wake it. redirect_error turns that aborted wait into an error code instead of an exception.
    if (queue->busy) {
        auto timer = std::make_shared<boost::asio::steady_timer>(
            co_await boost::asio::this_coro::executor, boost::asio::steady_timer::time_point::max());
        queue->waiting.push_back(timer);
        boost::system::error_code woken;
        co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, woken));
    }
    queue->busy = true;
    co_return std::make_shared<Turn>(queue);
}

Result<void> CredentialVault::setBlocking(native::ICredentialStore& store, const std::string& key, const std::string& value)
{
    // What the key held before decides which chunks to clear afterwards. An
    // unreadable old value leaves its chunks behind, which costs space only.
    std::optional<ChunkManifest> previous;
    if (auto before = store.get(key); before.ok() && *before)
        previous = parseManifest(**before);

    // A fresh random generation means the new chunks never overwrite the ones the current manifest
    // names. For example, "session" with 3 chunks writes session.<g>.0 to .2, then
    // "__hvn_chunked_v1__:<g>:3".
    auto chunks = splitIntoChunks(value);
    ChunkManifest manifest {uuidV4(), chunks.size()};
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // On a failed write the new generation is cleared over its full count, and the key still
        // names the old chunks, so the earlier value stays readable.
        if (auto written = store.set(chunkKey(key, manifest.generation, i), chunks[i]); !written) {
            removeChunks(store, key, manifest.generation, chunks.size());
            return written.error();
        }
    }
    if (auto written = store.set(key, formatManifest(manifest)); !written) {
        removeChunks(store, key, manifest.generation, chunks.size());
        return written.error();
    }
    // Old chunks go only after the new manifest is in place. A plain previous value has nothing to
    // delete.
    if (previous)
        removeChunks(store, key, previous->generation, previous->count);
    return {};
}

Result<std::optional<std::string>> CredentialVault::getBlocking(native::ICredentialStore& store, const std::string& key)
{
    auto stored = HALVERN_TRY(store.get(key));
    if (!stored)
        return std::optional<std::string>();
    auto manifest = parseManifest(*stored);
    if (!manifest)
        return std::move(stored); // written by an older version, unchunked
    std::string joined;
    for (std::size_t i = 0; i < manifest->count; ++i) {
        auto chunk = HALVERN_TRY(store.get(chunkKey(key, manifest->generation, i)));
        if (!chunk)
            return std::optional<std::string>(); // a partial value is no value
        joined += *chunk;
    }
    return std::optional<std::string>(std::move(joined));
}

Result<void> CredentialVault::removeBlocking(native::ICredentialStore& store, const std::string& key)
{
    // Chunks are removed before the key. A failed read skips them, and the result is that of
    // removing the key alone.
    if (auto stored = store.get(key); stored.ok() && *stored) {
        if (auto manifest = parseManifest(**stored))
            removeChunks(store, key, manifest->generation, manifest->count);
    }
    return store.remove(key);
}

Task<Result<void>> CredentialVault::set(std::string key, std::string value)
{
    // The turn is held until the blocking call finishes, so the next queued operation starts after
    // this one's store calls. The lambda owns moved copies of the strings.
    auto turn = co_await waitForTurn();
    co_return co_await m_loop.blocking(
        [store = &m_store, key = std::move(key), value = std::move(value)] { return setBlocking(*store, key, value); });
}

Task<Result<std::optional<std::string>>> CredentialVault::get(std::string key)
{
    auto turn = co_await waitForTurn();
    co_return co_await m_loop.blocking([store = &m_store, key = std::move(key)] { return getBlocking(*store, key); });
}

Task<Result<void>> CredentialVault::remove(std::string key)
{
    auto turn = co_await waitForTurn();
    co_return co_await m_loop.blocking([store = &m_store, key = std::move(key)] { return removeBlocking(*store, key); });
}

} // namespace halvern::identity
