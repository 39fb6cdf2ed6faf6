#pragma once

// Access to the front end's files compiled into the executable. The table is
// fixed at build time, so lookups never touch the file system; each body is
// stored Brotli-compressed and decompressed on every request.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::resources {

struct Resource {
    // The embedded path that was served. Empty only for the built-in
    // not-found page that serve() returns when the table lacks index.html.
    std::string_view path;
    std::string_view contentType;
    // Decompressed file contents.
    std::string body;
};

struct ResourceInfo {
    std::string_view path;
    std::string_view contentType;
    std::size_t size;
    std::size_t compressedSize;
};

// Looks up an exact embedded path such as "assets/app.js" (no leading slash,
// no query). Returns nothing when the path is not embedded. Throws
// std::runtime_error if the stored stream fails to decompress, which means
// the executable itself is damaged.
std::optional<Resource> find(std::string_view path);

// Called once per fallback step with the path that was missing and the path
// that will be tried next, so the caller can log the chain.
using FallbackObserver = std::function<void(std::string_view missing, std::string_view next)>;

// Resolves a request path the way the web view expects a single-page
// application to be served. The path is normalised first: query and fragment
// are dropped, leading and trailing slashes removed, and an empty path means
// "index.html". Then the first embedded one of path, path + ".html" and
// path + "/index.html" is served, and failing those, "index.html". A path
// with a ".." segment is treated as missing at every step, so it can only
// ever reach index.html. If even index.html is absent the result is a small
// plain-text not-found page whose path is empty.
Resource serve(std::string_view requestPath, const FallbackObserver& onFallback = {});

// Number of embedded files.
std::size_t count();

// Every embedded file, sorted by path, for diagnostics.
std::vector<ResourceInfo> list();

}  // namespace halvern::resources
