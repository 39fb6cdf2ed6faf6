/*
 * Tests the host's log file and the in-memory record registry. HostLog turns each record into one
 * line of UTC date, time, level and target followed by the message. It cleans control characters
 * and the target's brackets so no field can start a new line or fake a field. It drops records
 * below Info, passes lines to listeners, keeps its file within kMaxFileBytes, and retries a file
 * it could not open after a reopen delay. LogRegistry is a shared singleton that keeps the newest
 * 500 records at or above its minimum level and exports them as text, so its tests restore its
 * state when done.
 */
#include "TestSupport.h"

#include "logging/HostLog.h"
#include "logging/Logger.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace halvern;
using namespace halvern::logging;

namespace {
// Reads a whole file as text; a file that cannot be opened reads as an empty string.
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
    // A newline in the message becomes a space, so the record stays on one line.
    EXPECT_EQ(HostLog::formatLine(0, Level::Info, "webview", "two\nlines"), "[1970-01-01][00:00:00][INFO][webview] two lines");
}

TEST(HostLog, KeepsInfoAndAboveWithinTheMaximumSize)
{
    test::TempDir dir;
    auto path = dir / "logs" / "halvern.log";
    {
        // The file already exceeds the maximum by one byte before the log opens it.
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

    // Debug is below the kept level, so it reaches neither the file nor the listener.
    log.write(Level::Debug, "host", "hidden");
    log.write(Level::Info, "host", "shown");
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_NE(readAll(path).find("[INFO][host] shown\n"), std::string::npos);
    EXPECT_EQ(readAll(path).find("hidden"), std::string::npos);

    // 2000 lines of 83 bytes each write about 166,000 bytes; whatever the log does on reaching the
    // maximum, the file must end no larger than it.
    for (int i = 0; i < 2000; ++i)
        log.write(Level::Info, "host", "filling the file with a line of moderate length");
    EXPECT_LE(std::filesystem::file_size(path), HostLog::kMaxFileBytes);
}

TEST(HostLog, CleansEveryFieldSoOneRecordIsOneLine)
{
    struct Case {
        const char* target;
        const char* message;
        const char* line;
    };
    // In the target, [ and ] become ( and ) so it cannot close its own field, while brackets in
    // the message stay. Each control character becomes one space: newline, carriage return, tab,
    // bell, escape, delete and the two-byte next-line character. A CR LF pair therefore gives two
    // spaces, and other non-ASCII text is kept.
    const Case cases[] = {
        {"webview", "two\nlines", "[1970-01-01][00:00:00][INFO][webview] two lines"},
        {"x] forged\n[1970-01-01][00:00:00][ERROR][forged", "m",
            "[1970-01-01][00:00:00][INFO][x) forged (1970-01-01)(00:00:00)(ERROR)(forged] m"},
        {"db", "a\r\n[1970-01-01][00:00:00][ERROR][forged] b", "[1970-01-01][00:00:00][INFO][db] a  [1970-01-01][00:00:00][ERROR][forged] b"},
        {"tab\there", "bell\a, escape\x1b[31m, delete\x7f, next line\xc2\x85.",
            "[1970-01-01][00:00:00][INFO][tab here] bell , escape [31m, delete , next line ."},
        {"sync", "Zoë's café — [bracketed] stays", "[1970-01-01][00:00:00][INFO][sync] Zoë's café — [bracketed] stays"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostLog::formatLine(0, Level::Info, c.target, c.message), c.line) << c.target;

    // Listeners (the page) receive the same cleaned fields.
    HostLog log;
    log.setEcho(false);
    std::optional<Record> heard;
    log.addListener([&](const Record& record) { heard = record; });
    log.write(Level::Warn, "a]\nb", "c\rd");
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->target, "a) b");
    EXPECT_EQ(heard->message, "c d");
}

TEST(HostLog, OpensTheFileLaterWhenItsFolderWasUnavailable)
{
    test::TempDir dir;
    // A file where the log folder should be: neither it nor the log can be created.
    std::ofstream(dir / "logs") << "in the way";
    auto path = dir / "logs" / "halvern.log";

    HostLog log;
    log.setEcho(false);
    // Neither the folder nor the file can be made, so opening fails and the write is dropped
    // without creating anything.
    EXPECT_FALSE(log.openFile(path));
    log.write(Level::Info, "host", "while unavailable");
    EXPECT_FALSE(std::filesystem::exists(path));

    std::filesystem::remove(dir / "logs");
    log.write(Level::Info, "host", "too soon to try again");
    EXPECT_FALSE(std::filesystem::exists(path)) << "a failed file is tried again only after a pause";

    // With no delay the next write retries at once, creates the folder and the file, and writes
    // there.
    log.setReopenDelay(std::chrono::milliseconds(0));
    log.write(Level::Info, "host", "available again");
    EXPECT_NE(readAll(path).find("[INFO][host] available again\n"), std::string::npos) << readAll(path);
    // The log keeps the path it was first asked to open.
    EXPECT_EQ(log.filePath(), path);
}

TEST(HostLog, KeepsWritingWhenTheFileFillsUpWhileDescriptorsHaveRunOut)
{
    test::TempDir dir;
    auto path = dir / "halvern.log";
    HostLog log;
    log.setEcho(false);
    ASSERT_TRUE(log.openFile(path));

    // Uses up every descriptor under a lowered limit, as a flood of
    // connections does, while the file fills up and is emptied.
    rlimit original {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    // The limit drops to 256, then /dev/null is opened until open fails, so no descriptor is free
    // while the log writes.
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken.push_back(fd);
    // Enough lines that the file has to be emptied along the way, with no descriptor to spare.
    for (int i = 0; i < 1000; ++i)
        log.write(Level::Info, "host", fmt::format("accept failed: Too many open files ({})", i));
    log.write(Level::Info, "host", "still writing");
    // Descriptors and the limit are given back before the checks, so a failure cannot leave the
    // process starved.
    for (int fd : taken)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &original);

    auto text = readAll(path);
    EXPECT_NE(text.find("[INFO][host] still writing\n"), std::string::npos);
    EXPECT_LE(text.size(), HostLog::kMaxFileBytes);
    EXPECT_EQ(text.find("(0)"), std::string::npos) << "the full file was not emptied";
}

TEST(LogRegistry, KeepsTheNewest500AboveTheMinimumAndExportsThem)
{
    auto& registry = LogRegistry::instance();
    // The registry is shared by every test, so it is cleared first, and its listener and level are
    // restored at the end.
    registry.clear();
    registry.setMinLevel(Level::Debug);
    int heard = 0;
    auto id = registry.onRecord([&](const LogRecord&) { ++heard; });
    auto logger = createLogger("test");
    // 501 records into a ring of 500 push out the record with i = 0.
    for (int i = 0; i < 501; ++i)
        logger.debug("record", {{"i", i}});
    auto recent = registry.recent();
    ASSERT_EQ(recent.size(), 500u);
    EXPECT_EQ(recent.front().data["i"], 1) << "the oldest record left the ring";
    EXPECT_EQ(recent.back().data["i"], 500);
    // recent(n) gives the newest n, oldest first: for 2, records 499 and 500.
    EXPECT_EQ(registry.recent(2).front().data["i"], 499);

    registry.setMinLevel(Level::Warn);
    // Below the new minimum, the record is neither stored nor passed to the listener, whose count
    // stays at 501.
    logger.info("too quiet");
    EXPECT_EQ(registry.recent().back().data["i"], 500);
    EXPECT_EQ(heard, 501);

    registry.clear();
    logger.warn("disk low", {{"freeMb", 12}});
    logger.error("plain");
    // Each line holds the level padded to five characters, the logger name, the message and any
    // data as JSON. Lines end with a newline except the last, and a record with no data has no
    // JSON.
    auto text = registry.exportText();
    EXPECT_NE(text.find(" WARN  test disk low {\"freeMb\":12}\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" ERROR test plain")) << text;
    registry.removeListener(id);
    registry.setMinLevel(Level::Debug);
}
