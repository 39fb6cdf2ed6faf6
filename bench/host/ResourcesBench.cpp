// Cost of serving embedded files: the perfect-hash lookup plus Brotli
// decompression that happen on every web view request. Measures whichever
// resource library the benchmark executable links, so the numbers reflect the
// real UI bundle when that is embedded.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "host/resources/EmbeddedResources.h"

// Named rather than anonymous so a unity build cannot merge these helpers with
// another benchmark's.
namespace resources_bench {

namespace res = halvern::resources;

void findAndReport(benchmark::State& state, const std::string& path) {
    const auto probe = res::find(path);
    if (!probe) {
        state.SkipWithError(("not embedded: " + path).c_str());
        return;
    }
    const std::size_t bytes = probe->body.size();
    for (auto _ : state) {
        auto resource = res::find(path);
        benchmark::DoNotOptimize(resource);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(path);
}

void BM_FindIndexHtml(benchmark::State& state) {
    findAndReport(state, "index.html");
}
BENCHMARK(BM_FindIndexHtml);

void BM_FindLargestResource(benchmark::State& state) {
    const auto all = res::list();
    if (all.empty()) {
        state.SkipWithError("no embedded resources");
        return;
    }
    const auto largest = std::max_element(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return a.size < b.size;
    });
    findAndReport(state, std::string(largest->path));
}
BENCHMARK(BM_FindLargestResource);

// A client-side route: three failed lookups before index.html is served.
void BM_ServeSpaRoute(benchmark::State& state) {
    for (auto _ : state) {
        auto resource = res::serve("/projects/abc");
        benchmark::DoNotOptimize(resource);
    }
}
BENCHMARK(BM_ServeSpaRoute);

}  // namespace resources_bench
