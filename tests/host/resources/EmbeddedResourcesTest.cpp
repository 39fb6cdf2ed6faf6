// Runs against the fixture directory next to this file, embedded at build time
// into the library this test links. HALVERN_RESOURCES_FIXTURE_DIR names that
// directory so the embedded bytes can be compared with the originals, and
// HALVERN_EMBED_RESOURCES_TOOL names the tool that generated them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/resources/EmbeddedResources.h"
#include "host/resources/PerfectHash.h"

// A named namespace rather than an anonymous one, so the helpers cannot clash
// with another test's when a unity build merges the files.
namespace embedded_resources_test {

namespace fs = std::filesystem;
namespace res = halvern::resources;
namespace ph = halvern::resources::perfect_hash;

const fs::path kFixtureDir{HALVERN_RESOURCES_FIXTURE_DIR};

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in) << file;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> fixturePaths() {
    std::vector<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(kFixtureDir)) {
        if (item.is_regular_file()) {
            paths.push_back(item.path().lexically_relative(kFixtureDir).generic_string());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(EmbeddedResources, EmbedsEveryFixtureFileByteForByte) {
    const std::vector<std::string> expected = fixturePaths();
    ASSERT_EQ(res::count(), expected.size());

    std::vector<std::string> listed;
    for (const auto& info : res::list()) {
        listed.emplace_back(info.path);
    }
    EXPECT_EQ(listed, expected);

    // The fixture includes an empty file and a binary file holding every byte
    // value, the two cases most likely to be mangled on the way through.
    for (const auto& path : expected) {
        const auto resource = res::find(path);
        ASSERT_TRUE(resource.has_value()) << path;
        EXPECT_EQ(resource->path, path);
        EXPECT_EQ(resource->body, readFile(kFixtureDir / path)) << path;
    }
}

TEST(EmbeddedResources, ContentTypeFollowsExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"assets/app.js", "text/javascript; charset=utf-8"},
        {"assets/empty.txt", "text/plain; charset=utf-8"},
        {"assets/logo.png", "image/png"},
    };
    for (const auto& [path, type] : cases) {
        const auto resource = res::find(path);
        ASSERT_TRUE(resource.has_value()) << path;
        EXPECT_EQ(resource->contentType, type) << path;
    }
}

TEST(EmbeddedResources, FindMatchesOnlyExactPaths) {
    // Every one of these hashes to some occupied slot; only the stored-path
    // comparison can turn them away.
    for (const char* path : {"", "/index.html", "index.htm", "index.html?x", "Index.html",
                             "assets", "assets/", "assets/app.js.map", "docs", "missing.css"}) {
        EXPECT_FALSE(res::find(path).has_value()) << path;
    }
}

TEST(EmbeddedResources, ServeResolvesRequestPaths) {
    using Calls = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* request;
        const char* served;
        Calls fallbacks;
    };
    const Calls refusedAbout{
        {"../about.html", "../about.html.html"},
        {"../about.html.html", "../about.html/index.html"},
        {"../about.html/index.html", "index.html"},
    };
    const Case cases[] = {
        {"/", "index.html", {}},
        {"", "index.html", {}},
        {"/#/projects", "index.html", {}},
        {"/assets/app.js", "assets/app.js", {}},
        {"/assets/app.js?v=3#top", "assets/app.js", {}},
        {"/about", "about.html", {{"about", "about.html"}}},
        {"/about?tab=team", "about.html", {{"about", "about.html"}}},
        {"/docs/",
         "docs/index.html",
         {{"docs", "docs.html"}, {"docs.html", "docs/index.html"}}},
        {"/projects/abc",
         "index.html",
         {{"projects/abc", "projects/abc.html"},
          {"projects/abc.html", "projects/abc/index.html"},
          {"projects/abc/index.html", "index.html"}}},
        // A parent segment is never resolved, even when the file it would
        // reach exists.
        {"/../about.html", "index.html", refusedAbout},
        {"/docs/../about",
         "index.html",
         {{"docs/../about", "docs/../about.html"},
          {"docs/../about.html", "docs/../about/index.html"},
          {"docs/../about/index.html", "index.html"}}},
    };

    for (const auto& c : cases) {
        Calls calls;
        const res::Resource resource =
            res::serve(c.request, [&](std::string_view missing, std::string_view next) {
                calls.emplace_back(missing, next);
            });
        EXPECT_EQ(resource.path, c.served) << c.request;
        EXPECT_EQ(resource.body, readFile(kFixtureDir / c.served)) << c.request;
        EXPECT_EQ(calls, c.fallbacks) << c.request;
    }
}

TEST(PerfectHash, PlacesEveryKeyInItsOwnSlot) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> length(1, 40);
    std::uniform_int_distribution<int> byte(0, 255);
    std::set<std::string> random;
    while (random.size() < 10000) {
        std::string key(static_cast<std::size_t>(length(rng)), '\0');
        for (char& c : key) {
            c = static_cast<char>(byte(rng));
        }
        random.insert(std::move(key));
    }
    // Bundler output names share long prefixes and differ in a few
    // characters, which is where a weak hash clusters.
    std::vector<std::string> similar;
    for (int i = 0; i < 10000; ++i) {
        similar.push_back("assets/chunk-" + std::to_string(i) + ".js");
    }

    const std::vector<std::vector<std::string>> keySets{
        {random.begin(), random.end()}, similar, {"index.html"}, {"a", "b"}};
    for (const auto& owned : keySets) {
        const std::vector<std::string_view> keys(owned.begin(), owned.end());
        const ph::Table table = ph::build(keys);
        ASSERT_EQ(table.slots.size(), keys.size());

        std::vector<bool> used(keys.size(), false);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::size_t slot = ph::slotFor(keys[i], table.displacements, keys.size());
            ASSERT_EQ(slot, table.slots[i]) << "key " << i << " of " << keys.size();
            ASSERT_LT(slot, keys.size());
            ASSERT_FALSE(used[slot]) << "slot " << slot << " assigned twice";
            used[slot] = true;
        }
    }
}

TEST(PerfectHash, RejectsDuplicateKeys) {
    const std::vector<std::string_view> keys{"a.js", "b.js", "a.js"};
    EXPECT_THROW(ph::build(keys), std::invalid_argument);
}

class EmbedResourcesTool : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("halvern-embed-test-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static int run(const fs::path& input, const fs::path& output) {
        const std::string command = std::string("\"") + HALVERN_EMBED_RESOURCES_TOOL + "\" \"" +
                                    input.string() + "\" \"" + output.string() +
                                    "\" --quality 5";
        return std::system(command.c_str());
    }

    fs::path dir_;
};

TEST_F(EmbedResourcesTool, OutputDependsOnlyOnContentAndIsNotRewritten) {
    const fs::path copy = dir_ / "elsewhere" / "fixture";
    fs::create_directories(copy.parent_path());
    fs::copy(kFixtureDir, copy, fs::copy_options::recursive);

    const fs::path first = dir_ / "first.cpp";
    const fs::path second = dir_ / "second.cpp";
    ASSERT_EQ(run(kFixtureDir, first), 0);
    ASSERT_EQ(run(copy, second), 0);
    // Same files under a different path and with fresh timestamps must give
    // the same source, or every checkout would rebuild it.
    EXPECT_EQ(readFile(first), readFile(second));

    // An unchanged result must leave the file alone so the build does not
    // recompile it.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(first, old);
    ASSERT_EQ(run(kFixtureDir, first), 0);
    EXPECT_EQ(fs::last_write_time(first), old);

    std::ofstream(copy / "assets" / "app.js", std::ios::app) << "// changed\n";
    fs::last_write_time(second, old);
    ASSERT_EQ(run(copy, second), 0);
    EXPECT_NE(readFile(first), readFile(second));
}

TEST_F(EmbedResourcesTool, FailsWithoutInputDirectory) {
    const fs::path output = dir_ / "out.cpp";
    EXPECT_NE(run(dir_ / "missing", output), 0);
    EXPECT_FALSE(fs::exists(output));
}

}  // namespace embedded_resources_test
