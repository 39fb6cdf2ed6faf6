#pragma once

// The layout of the resource table that the embed_resources tool writes into a
// generated source file and the host reads back. Everything here is plain
// constant data so that the generated table is initialised at compile time
// and needs no start-up work.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace halvern::resources {

struct ResourceEntry {
    // Path relative to the embedded directory, with forward slashes and no
    // leading slash, e.g. "assets/index-abc.js".
    std::string_view path;
    // Full Content-Type header value, including the charset for text.
    std::string_view contentType;
    // Brotli stream of the file's bytes.
    const unsigned char* data;
    std::size_t compressedSize;
    // Size of the file before compression, so decompression can allocate
    // the result once.
    std::size_t size;
};

struct ResourceTable {
    // Entries in slot order: entries[perfect_hash::slotFor(path, ...)] is the
    // entry for path, if path is embedded at all.
    std::span<const ResourceEntry> entries;
    // One displacement per bucket, as produced by perfect_hash::build.
    std::span<const std::int32_t> displacements;
};

// Defined by the generated source of the resource library the executable
// links; exactly one such library may be linked into an executable.
extern const ResourceTable kEmbeddedResourceTable;

}  // namespace halvern::resources
