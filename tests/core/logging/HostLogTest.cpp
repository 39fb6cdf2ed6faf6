#include "TestSupport.h"

#include "logging/HostLog.h"
#include "logging/Logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace halvern;
using namespace halvern::logging;

namespace {
std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

TEST(HostLog, FormatsLinesInUtc)
{
    // 2026-12-13T04:05:06Z
    EXPECT_EQ(HostLog::formatLine(1797134706, Level::Warn, "db", "slow query"),
        "[2026-12-13][04:05:06][WARN][db] slow query");
    EXPECT_EQ(HostLog::formatLine(0, Level::Info, "webview", "two\nlines"), "[1970-01-01][00:00:00][INFO][webview] two lines");
}

TEST(HostLog, KeepsInfoAndAboveWithinTheMaximumSize)
{
    test::TempDir dir;
    auto path = dir / "logs" / "halvern.log";
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream big(path);
        big << std::string(HostLog::kMaxFileBytes + 1, 'x');
    }
    HostLog log;
    log.setEcho(false);
    std::vector<std::string> seen;
    log.addListener([&](const Record& record) { seen.push_back(record.line); });
    ASSERT_TRUE(log.openFile(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u) << "an oversized file is replaced at start";

    log.write(Level::Debug, "host", "hidden");
    log.write(Level::Info, "host", "shown");
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_NE(readAll(path).find("[INFO][host] shown\n"), std::string::npos);
    EXPECT_EQ(readAll(path).find("hidden"), std::string::npos);

    for (int i = 0; i < 2000; ++i)
        log.write(Level::Info, "host", "filling the file with a line of moderate length");
    EXPECT_LE(std::filesystem::file_size(path), HostLog::kMaxFileBytes);
}

TEST(LogRegistry, KeepsTheNewest500AboveTheMinimumAndExportsThem)
{
    auto& registry = LogRegistry::instance();
    registry.clear();
    registry.setMinLevel(Level::Debug);
    int heard = 0;
    auto id = registry.onRecord([&](const LogRecord&) { ++heard; });
    auto logger = createLogger("test");
    for (int i = 0; i < 501; ++i)
        logger.debug("record", {{"i", i}});
    auto recent = registry.recent();
    ASSERT_EQ(recent.size(), 500u);
    EXPECT_EQ(recent.front().data["i"], 1) << "the oldest record left the ring";
    EXPECT_EQ(recent.back().data["i"], 500);
    EXPECT_EQ(registry.recent(2).front().data["i"], 499);

    registry.setMinLevel(Level::Warn);
    logger.info("too quiet");
    EXPECT_EQ(registry.recent().back().data["i"], 500);
    EXPECT_EQ(heard, 501);

    registry.clear();
    logger.warn("disk low", {{"freeMb", 12}});
    logger.error("plain");
    auto text = registry.exportText();
    EXPECT_NE(text.find(" WARN  test disk low {\"freeMb\":12}\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" ERROR test plain")) << text;
    registry.removeListener(id);
    registry.setMinLevel(Level::Debug);
}
