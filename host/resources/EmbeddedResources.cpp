/*
 * Serves the front end's embedded files from a compile-time table. lookup probes the perfect-hash
 * slot and then confirms the stored path. decompress expands the Brotli body into a buffer sized
 * from the recorded original size. serve normalises a request path and walks a fixed chain of
 * candidates, reporting each miss to an optional observer. find is the exact-path form, with no
 * normalisation or fallback, and every body is decompressed afresh on each call.
 */
#include "host/resources/EmbeddedResources.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "host/resources/PerfectHash.h"
#include "host/resources/ResourceTable.h"

namespace halvern::resources {
namespace {

// Returned by normalise for an empty path and tried last by serve, so any route that matches
// nothing ends at the single-page app's entry file.
constexpr std::string_view kIndex = "index.html";

const ResourceEntry* lookup(std::string_view path) {
    const ResourceTable& table = kEmbeddedResourceTable;
    // With no entries, slotFor would index an empty displacement span, so an empty table is
    // answered before hashing.
    if (table.entries.empty()) {
        return nullptr;
    }
    const std::size_t slot =
        perfect_hash::slotFor(path, table.displacements, table.entries.size());
    const ResourceEntry& entry = table.entries[slot];
    // The hash sends unknown paths to some occupied slot, so only a matching
    // stored path proves the lookup hit.
    return entry.path == path ? &entry : nullptr;
}

std::string decompress(const ResourceEntry& entry) {
    // The buffer is allocated at the recorded size; the decoder writes at most decodedSize bytes
    // and updates it to the count actually written.
    std::string body(entry.size, '\0');
    std::size_t decodedSize = body.size();
    const BrotliDecoderResult result = BrotliDecoderDecompress(
        entry.compressedSize, entry.data, &decodedSize,
        reinterpret_cast<std::uint8_t*>(body.data()));
    // Comparing sizes also rejects a stream that decodes successfully but yields fewer bytes than
    // the table records.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decodedSize != entry.size) {
        throw std::runtime_error("embedded resource '" + std::string(entry.path) +
                                 "' failed to decompress");
    }
    return body;
}

// Splits on '/' and checks whole segments: "a/../b" yields "..", while "a..b" does not. Because
// start may equal size, the empty segment after a trailing slash is still tested, and end + 1 past
// the size ends the loop.
bool hasParentSegment(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::string_view normalise(std::string_view requestPath) {
    // find_first_of returns npos when there is no query or fragment, so the whole path is kept.
    // For example, "/docs/?x=1" becomes "docs/" and then "docs", while "/" becomes empty and maps
    // to "index.html".
    requestPath = requestPath.substr(0, requestPath.find_first_of("?#"));
    while (!requestPath.empty() && requestPath.front() == '/') {
        requestPath.remove_prefix(1);
    }
    while (!requestPath.empty() && requestPath.back() == '/') {
        requestPath.remove_suffix(1);
    }
    return requestPath.empty() ? kIndex : requestPath;
}

}  // namespace

std::optional<Resource> find(std::string_view path) {
    const ResourceEntry* entry = lookup(path);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return Resource{entry->path, entry->contentType, decompress(*entry)};
}

Resource serve(std::string_view requestPath, const FallbackObserver& onFallback) {
    const std::string_view path = normalise(requestPath);
    const bool refused = hasParentSegment(path);

    // For "docs" the chain is "docs", "docs.html", "docs/index.html", "index.html". For
    // "index.html" the first and last candidates are the same path.
    const std::array<std::string, 4> candidates{
        std::string(path),
        std::string(path) + ".html",
        std::string(path) + "/index.html",
        std::string(kIndex),
    };
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const bool last = i + 1 == candidates.size();
        // The final candidate is the fixed index.html, which the refusal of
        // the requested path must not affect.
        if (!refused || last) {
            if (const ResourceEntry* entry = lookup(candidates[i])) {
                return Resource{entry->path, entry->contentType, decompress(*entry)};
            }
        }
        // The observer still hears about refused candidates, since a refusal skips only the
        // lookup. Nothing is reported after the last candidate.
        if (!last && onFallback) {
            onFallback(candidates[i], candidates[i + 1]);
        }
    }
    // Reached only when index.html itself is not embedded; the empty path is what marks this
    // response as not-found.
    return Resource{{}, "text/plain; charset=utf-8", "404 Not Found\n"};
}

std::size_t count() {
    return kEmbeddedResourceTable.entries.size();
}

// Entries are stored in slot order, which follows the hash, so the copied metadata is sorted by
// path to give a stable listing.
std::vector<ResourceInfo> list() {
    std::vector<ResourceInfo> infos;
    infos.reserve(kEmbeddedResourceTable.entries.size());
    for (const ResourceEntry& entry : kEmbeddedResourceTable.entries) {
        infos.push_back({entry.path, entry.contentType, entry.size, entry.compressedSize});
    }
    std::sort(infos.begin(), infos.end(),
              [](const ResourceInfo& a, const ResourceInfo& b) { return a.path < b.path; });
    return infos;
}

}  // namespace halvern::resources
