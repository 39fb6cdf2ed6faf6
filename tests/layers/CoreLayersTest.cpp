// The areas of the core form a layered graph: core/CMakeLists.txt declares,
// for every area, the areas whose headers its files include (direct
// dependencies only; what a dependency itself depends on is not implied), and
// the configuration writes that graph to a file. These tests hold the code to
// the declaration: an include from an undeclared area, a cycle, or an area
// that depends on app/ fails with the file, line or path that causes it.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace halvern::test::layers {

namespace fs = std::filesystem;
using Graph = std::map<std::string, std::set<std::string>>;

// The composition of the core: it may include every area, and no area may
// depend on it.
constexpr const char* kTopArea = "app";

// Reads "area: dependency dependency ..." lines.
Graph readGraph(std::istream& in)
{
    Graph graph;
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        auto& depends = graph[line.substr(0, colon)];
        std::istringstream rest(line.substr(colon + 1));
        for (std::string dependency; rest >> dependency;)
            depends.insert(dependency);
    }
    return graph;
}

// Problems of the declared graph itself: unknown areas, dependencies on the
// top area, and cycles (each reported once, as the path that closes it).
std::vector<std::string> checkGraph(const Graph& graph)
{
    std::vector<std::string> problems;
    for (const auto& [area, depends] : graph) {
        for (const auto& dependency : depends) {
            if (!graph.contains(dependency))
                problems.push_back("area " + area + " depends on " + dependency + ", which is not a declared area");
            else if (dependency == kTopArea)
                problems.push_back("area " + area + " depends on " + kTopArea + ", which nothing may depend on");
        }
    }
    enum class Mark { New, Open, Done };
    std::map<std::string, Mark> marks;
    std::vector<std::string> path;
    std::function<void(const std::string&)> visit = [&](const std::string& area) {
        marks[area] = Mark::Open;
        path.push_back(area);
        auto found = graph.find(area);
        if (found != graph.end()) {
            for (const auto& next : found->second) {
                if (marks[next] == Mark::Open) {
                    std::string shown;
                    for (auto at = std::find(path.begin(), path.end(), next); at != path.end(); ++at)
                        shown += *at + " -> ";
                    problems.push_back("the declared areas form a cycle: " + shown + next);
                } else if (marks[next] == Mark::New && graph.contains(next)) {
                    visit(next);
                }
            }
        }
        path.pop_back();
        marks[area] = Mark::Done;
    };
    for (const auto& [area, depends] : graph) {
        if (marks[area] == Mark::New)
            visit(area);
    }
    return problems;
}

// Problems of the sources under coreDir: a folder with sources that is not a
// declared area, and every `#include "X/..."` (or `<X/...>` naming an area)
// where X is neither the including file's own area nor one it declares.
std::vector<std::string> checkIncludes(const fs::path& coreDir, const Graph& graph)
{
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([A-Za-z0-9_]+)/)");
    std::vector<std::string> problems;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(coreDir)) {
        auto extension = entry.path().extension();
        if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        auto relative = file.lexically_relative(coreDir);
        auto shown = "core/" + relative.generic_string();
        if (std::distance(relative.begin(), relative.end()) < 2) {
            problems.push_back(shown + ": a source of the core outside any area folder");
            continue;
        }
        auto area = relative.begin()->string();
        auto declared = graph.find(area);
        if (declared == graph.end()) {
            problems.push_back(shown + ": the folder " + area + "/ is not a declared area (core/CMakeLists.txt)");
            continue;
        }
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (!std::regex_search(line, match, include))
                continue;
            auto target = match[2].str();
            bool isArea = graph.contains(target);
            if (match[1] == "<" && !isArea)
                continue; // a library's header, such as <boost/...>
            if (target == area || declared->second.contains(target))
                continue;
            problems.push_back(shown + ":" + std::to_string(number) + ": includes " + target + "/, "
                + (isArea ? "which the area " + area + " does not declare as a dependency"
                          : "which is not an area of the core"));
        }
    }
    return problems;
}

std::string joined(const std::vector<std::string>& problems)
{
    std::string text;
    for (const auto& problem : problems)
        text += "\n  " + problem;
    return text;
}

TEST(CoreLayers, EveryIncludeFollowsTheDeclaredGraph)
{
    std::ifstream in(HALVERN_CORE_AREA_GRAPH);
    ASSERT_TRUE(in) << "cannot read " << HALVERN_CORE_AREA_GRAPH;
    auto graph = readGraph(in);
    ASSERT_TRUE(graph.contains("base"));
    ASSERT_TRUE(graph.contains(kTopArea));

    auto problems = checkGraph(graph);
    auto includes = checkIncludes(HALVERN_CORE_SOURCE_DIR, graph);
    problems.insert(problems.end(), includes.begin(), includes.end());
    EXPECT_TRUE(problems.empty()) << "The core does not follow its declared areas:" << joined(problems);
}

// A small core with one fault of each kind shows that the checks find them,
// naming the place.
TEST(CoreLayers, ReportsEachKindOfFault)
{
    struct Case {
        const char* what;
        std::string graph;
        std::map<std::string, std::string> files;
        std::vector<std::string> expected;
    };
    const std::string layered = "base:\nmodule: base\nsettings: base module\napp: base module settings\n";
    const std::vector<Case> cases = {
        {"a sound core", layered,
            {{"settings/Settings.cpp", "#include \"settings/Settings.h\"\n#include \"module/Module.h\"\n#include <boost/asio.hpp>\n"},
                {"app/App.cpp", "#include \"settings/Settings.h\"\n"}},
            {}},
        {"an undeclared dependency", layered, {{"module/Module.cpp", "#include \"base/Json.h\"\n\n  #  include \"settings/Settings.h\"\n"}},
            {"core/module/Module.cpp:3: includes settings/, which the area module does not declare as a dependency"}},
        {"an include of the top area", layered, {{"settings/Settings.cpp", "#include <base/Json.h>\n#include \"app/App.h\"\n"}},
            {"core/settings/Settings.cpp:2: includes app/, which the area settings does not declare as a dependency"}},
        {"a dependency's dependency", "base:\nmodule: base\nsettings: module\napp: settings\n",
            {{"settings/Settings.cpp", "#include \"module/Module.h\"\n#include <base/Json.h>\n"}},
            {"core/settings/Settings.cpp:2: includes base/, which the area settings does not declare as a dependency"}},
        {"an include of no area", layered, {{"base/Json.cpp", "#include \"generated/Data.h\"\n"}},
            {"core/base/Json.cpp:1: includes generated/, which is not an area of the core"}},
        {"an undeclared folder", layered, {{"weather/Weather.h", "#include \"base/Json.h\"\n"}},
            {"core/weather/Weather.h: the folder weather/ is not a declared area (core/CMakeLists.txt)"}},
        {"a cycle", "base: settings\nmodule: base\nsettings: module\napp: settings\n", {},
            {"the declared areas form a cycle: settings -> module -> base -> settings"}},
        {"a dependency on app", "base:\nmodule: base app\napp: base\n", {},
            {"area module depends on app, which nothing may depend on"}},
        {"an unknown dependency", "base: logging\napp: base\n", {},
            {"area base depends on logging, which is not a declared area"}},
    };
    for (const auto& c : cases) {
        TempDir core;
        for (const auto& [name, text] : c.files) {
            fs::create_directories((core / name).parent_path());
            std::ofstream(core / name) << text;
        }
        std::istringstream graphText(c.graph);
        auto graph = readGraph(graphText);
        auto problems = checkGraph(graph);
        auto includes = checkIncludes(core.path(), graph);
        problems.insert(problems.end(), includes.begin(), includes.end());
        EXPECT_EQ(problems, c.expected) << c.what << ":" << joined(problems);
    }
}

} // namespace halvern::test::layers
