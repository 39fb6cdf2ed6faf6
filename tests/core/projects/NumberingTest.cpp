#include "TestSupport.h"
#include "api/PlatformApi.h"
#include "base/EventLoop.h"
#include "core/workspace/WorkspaceFixture.h"
#include "http/HttpClient.h"
#include "projects/Numbering.h"
#include "settings/SettingsService.h"
#include "support/RepositoryWriteKey.h"
#include "sync/SyncClient.h"
#include "workspace/RecordNumbers.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <regex>

using namespace halvern;
using namespace halvern::projects;

// Named rather than anonymous: every test file shares one unity build.
namespace project_numbering_test {

Json cfg(std::string mode, Json more = Json::object())
{
    Json section {{"numberingMode", std::move(mode)}};
    section.update(more);
    return section;
}

TEST(ProjectNumbering, CodesFollowTheModes)
{
    struct Case {
        const char* what;
        Json cfg;
        ProjectCodeInput input;
        std::optional<std::string> code;
        Json patch;
    };
    const Json noPatch = Json::object();
    const std::vector<Case> cases {
        {"manual gives nothing", cfg("manual"), {}, std::nullopt, noPatch},
        {"sequential, defaults", cfg("sequential"), {}, "PRJ-000001", Json {{"numberingNextSeq", 2}}},
        {"sequential never truncates", cfg("sequential", {{"numberingNextSeq", 1234567}, {"numberingSeqLength", 3}}), {},
            "PRJ-1234567", Json {{"numberingNextSeq", 1234568}}},
        {"prefix trimmed and upper-cased", cfg("sequential", {{"numberingPrefix", " job "}}), {}, "JOB-000001",
            Json {{"numberingNextSeq", 2}}},
        {"blank prefix is PRJ", cfg("sequential", {{"numberingPrefix", "   "}, {"numberingSeqLength", 2}}), {}, "PRJ-01",
            Json {{"numberingNextSeq", 2}}},
        {"yearly, width 6 prints three digits", cfg("yearly"), {}, "PRJ-2026-001",
            Json {{"numberingYearSeqs", {{"2026", 1}}}}},
        {"yearly, width 2", cfg("yearly", {{"numberingSeqLength", 2}, {"numberingYearSeqs", {{"2026", 7}}}}), {},
            "PRJ-2026-08", Json {{"numberingYearSeqs", {{"2026", 8}}}}},
        {"yearly restarts in a new year and keeps the others",
            cfg("yearly", {{"numberingYearSeqs", {{"2025", 41}}}}), {}, "PRJ-2026-001",
            Json {{"numberingYearSeqs", {{"2025", 41}, {"2026", 1}}}}},
        {"lot", cfg("lot"), {"  12b ", std::nullopt}, "LOT-12B", noPatch},
        {"blank lot gives nothing", cfg("lot"), {"   ", std::nullopt}, std::nullopt, noPatch},
        {"no lot gives nothing", cfg("lot"), {}, std::nullopt, noPatch},
        {"street", cfg("street"), {std::nullopt, "42 Smith Street"}, "42-SMITH", noPatch},
        {"street keeps the number as typed", cfg("street"), {std::nullopt, " 12a Hill St"}, "12a-HILL", noPatch},
        {"street without a leading number", cfg("street"), {std::nullopt, "Lot 5 Smith St"}, std::nullopt, noPatch},
        {"street number without a name", cfg("street"), {std::nullopt, "42"}, std::nullopt, noPatch},
        {"street number glued to the name", cfg("street"), {std::nullopt, "42Smith St"}, std::nullopt, noPatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto next = nextProjectCode(c.cfg, c.input, 2026);
        ASSERT_EQ(next.has_value(), c.code.has_value());
        if (next) {
            EXPECT_EQ(next->code, *c.code);
            EXPECT_EQ(next->patch, c.patch);
            EXPECT_FALSE(isProvisional(next->code));
        }
    }
}

// Over random settings: the code is the prefix, the year when yearly, and
// the sequence zero-filled to the width without ever losing a digit; the
// patch moves the counter by one and nothing else.
TEST(ProjectNumbering, SequencesAreNeverTruncatedOrSkipped)
{
    std::mt19937_64 random(20261214);
    for (int round = 0; round < 2000; ++round) {
        const bool yearly = random() % 2 == 0;
        const std::int64_t width = static_cast<std::int64_t>(random() % 13); // 0 stands for unset
        const std::int64_t seq = 1 + static_cast<std::int64_t>(random() % 1'000'000'000'000ULL >> (random() % 40));
        const int year = 2000 + static_cast<int>(random() % 60);
        Json section = cfg(yearly ? "yearly" : "sequential", {{"numberingPrefix", "ab"}});
        if (width > 0)
            section["numberingSeqLength"] = width;
        if (yearly)
            section["numberingYearSeqs"] = Json {{std::to_string(year), seq - 1}, {"1999", 5}};
        else
            section["numberingNextSeq"] = seq;
        SCOPED_TRACE(section.dump());

        auto next = nextProjectCode(section, {}, year);
        ASSERT_TRUE(next);
        const std::int64_t effective = width > 0 ? width : 6;
        const auto fill = yearly ? std::min<std::int64_t>(effective, 3) : effective;
        const auto digits = std::to_string(seq);
        const auto expectedDigits = std::string(
            static_cast<std::size_t>(std::max<std::int64_t>(0, fill - static_cast<std::int64_t>(digits.size()))), '0')
            + digits;
        EXPECT_EQ(next->code, yearly ? fmt::format("AB-{}-{}", year, expectedDigits) : "AB-" + expectedDigits);
        if (yearly)
            EXPECT_EQ(next->patch, (Json {{"numberingYearSeqs", {{std::to_string(year), seq}, {"1999", 5}}}}));
        else
            EXPECT_EQ(next->patch, (Json {{"numberingNextSeq", seq + 1}}));
    }
}

TEST(ProjectNumbering, PlaceholdersAreMarkedAndRecognised)
{
    const std::regex shape(R"(^PRJ-TMP-[0-9A-F]{6}$)");
    for (int i = 0; i < 50; ++i) {
        auto code = provisionalCode("");
        EXPECT_TRUE(std::regex_match(code, shape)) << code;
        EXPECT_TRUE(isProvisional(code));
    }
    EXPECT_EQ(provisionalCode(" job").substr(0, 9), " JOB-TMP-");
    for (const char* yes : {"PRJ-TMP-ABC123", "PRJ-TMP-abc123", " JOB-TMP-0f0F0f"})
        EXPECT_TRUE(isProvisional(yes)) << yes;
    for (const char* no : {"prj-tmp-abc123", "PRJ-000001", "PRJ-TMP-ABC12", "PRJ-TMP-ABC1234", "PRJ-TMP-ABCDEG", "TMP-ABC123", "", "42-SMITH"})
        EXPECT_FALSE(isProvisional(no)) << no;
    EXPECT_TRUE(isServerAllocatedMode("sequential"));
    EXPECT_TRUE(isServerAllocatedMode("yearly"));
    EXPECT_FALSE(isServerAllocatedMode("street"));
}

// The record writer and the project service over a real database, with the
// numbering wired as the application wires it, and a platform that cannot be
// reached (nothing listens on port 1).
struct NumberingFixture : test::WorkspaceFixture {
    NumberingFixture()
        : settingsService(settings::AppConfig::fromBuild(),
              [this]() -> Result<database::Repositories*> { return &db.repositories(); })
        , platformApi(http, "http://127.0.0.1:1")
        , client(platformApi)
        , numbering(settingsService, client, writer)
        , numbers(writer, settingsService, client)
    {
        settingsService.loadSettings().value();
        projects.setNumbering(&numbering);
        session.demo = false;
    }

    void mode(const std::string& numberingMode) { settingsService.setSection("projects", Json {{"numberingMode", numberingMode}}).value(); }

    // A new project as the projects.save command makes it.
    database::Project create(Json fields)
    {
        auto prepared = loop.runSync(numbering.prepareNew(std::move(fields)));
        auto saved = projects.save(prepared);
        if (!saved)
            throw std::runtime_error(saved.error().message);
        return *saved;
    }

    database::ModuleEntity record(std::string type, std::string name, Json data = Json::object(),
        std::optional<std::string> projectId = std::nullopt)
    {
        auto in = input(std::move(type), std::move(name), std::move(data));
        in.projectId = std::move(projectId);
        return save(loop.runSync(numbers.numbered(std::move(in))));
    }

    Json storedSettings()
    {
        return db->settings.get(std::string(settings::kSettingsKey)).value();
    }

    EventLoop loop;
    test::RunningLoop running {loop};
    http::HttpClient http;
    settings::SettingsService settingsService;
    api::PlatformApi platformApi;
    sync::SyncClient client;
    ProjectNumbering numbering;
    workspace::RecordNumbers numbers;
};

TEST(ProjectNumbering, NewProjectsAreNumberedByTheMode)
{
    NumberingFixture f;

    // The platform owns the sequence and cannot be reached: a placeholder,
    // marked, and the local counters stay where they were.
    f.mode("sequential");
    auto offline = f.create(Json {{"name", "Harbour Rd"}, {"code", "  "}, {"numberProvisional", false}});
    ASSERT_TRUE(offline.code);
    EXPECT_TRUE(isProvisional(*offline.code)) << *offline.code;
    EXPECT_TRUE(offline.numberProvisional);
    EXPECT_EQ(f.settingsService.current().numberingNextSeq(), 1);

    // A typed number is the user's; a placeholder handed in is not.
    auto typed = f.create(Json {{"name", "Typed"}, {"code", " JOB-77 "}, {"numberProvisional", true}});
    EXPECT_EQ(typed.code, "JOB-77");
    EXPECT_FALSE(typed.numberProvisional);
    auto smuggled = f.create(Json {{"name", "Smuggled"}, {"code", "PRJ-TMP-ABCDEF"}});
    EXPECT_NE(smuggled.code, "PRJ-TMP-ABCDEF");
    EXPECT_TRUE(smuggled.numberProvisional);

    f.mode("street");
    EXPECT_EQ(f.create(Json {{"name", "Smith St"}, {"address", "42 Smith Street, Ascot"}}).code, "42-SMITH");
    f.mode("lot");
    auto noLot = f.create(Json {{"name", "No lot"}, {"lotNumber", " "}});
    EXPECT_FALSE(noLot.code);
    EXPECT_FALSE(noLot.numberProvisional);
    EXPECT_EQ(f.count("SELECT count(*) FROM projects WHERE name = 'No lot'"), 1);

    // A demo session never reaches the platform: the local counter numbers
    // it, and the moved counter is stored with the project.
    f.session.demo = true;
    f.mode("sequential");
    EXPECT_EQ(f.create(Json {{"name", "Demo one"}}).code, "PRJ-000001");
    EXPECT_EQ(f.create(Json {{"name", "Demo two"}}).code, "PRJ-000002");
    EXPECT_EQ(f.storedSettings()["projects"]["numberingNextSeq"], 3);

    // A save that is refused moves no counter, stored or published.
    f.onDevice(policy::DeviceTrust::BrowserOnly);
    EXPECT_FALSE(f.projects.save(Json {{"name", "Refused"}}));
    EXPECT_EQ(f.settingsService.current().numberingNextSeq(), 3);
    EXPECT_EQ(f.storedSettings()["projects"]["numberingNextSeq"], 3);
}

TEST(ProjectNumbering, AnEditKeepsTheNumberUnlessANewOneIsTyped)
{
    NumberingFixture f;
    f.mode("sequential");
    auto project = f.create(Json {{"name", "Harbour Rd"}});
    const auto placeholder = *project.code;

    // Blank, or the placeholder again, keeps it (and that it is provisional).
    auto kept = f.projects.save(Json {{"id", project.id}, {"name", "Harbour Road"}, {"code", ""}}, project).value();
    EXPECT_EQ(kept.code, placeholder);
    EXPECT_TRUE(kept.numberProvisional);

    // The platform's number arrived meanwhile; a form opened before it hands
    // the placeholder back, which must not undo it.
    auto stamped = kept;
    stamped.code = "PRJ-000042";
    stamped.numberProvisional = false;
    ASSERT_TRUE(f.db->projects.upsertFromSync(test::RepositoryWriteKey::key(), stamped));
    auto stale = f.projects.save(Json {{"id", project.id}, {"name", "Harbour Rd"}, {"code", placeholder}}).value();
    EXPECT_EQ(stale.code, "PRJ-000042");
    EXPECT_FALSE(stale.numberProvisional);

    auto retyped = f.projects.save(Json {{"id", project.id}, {"name", "Harbour Rd"}, {"code", "HR-1"}}).value();
    EXPECT_EQ(retyped.code, "HR-1");
    EXPECT_FALSE(retyped.numberProvisional);
}

TEST(RecordNumbering, NewRecordsTakeALocalProvisionalNumberCountedInTheirScope)
{
    NumberingFixture f;
    auto project = f.create(Json {{"name", "Harbour Rd"}, {"code", "JOB123"}});

    // The platform cannot be reached: the kind's prefix, the count of its
    // visible records in the project (all without one) plus one, its width.
    auto first = f.record("CONTRACT", "Frame", Json::object(), project.id);
    EXPECT_EQ(first.data["contractNumber"], "CON-001");
    EXPECT_EQ(first.data["numberProvisional"], true);
    EXPECT_EQ(f.record("CONTRACT", "Roof", Json::object(), project.id).data["contractNumber"], "CON-002");
    EXPECT_EQ(f.record("CONTRACT", "Loose", Json::object()).data["contractNumber"], "CON-003");
    EXPECT_EQ(f.record("PROGRESS_CLAIM", "Claim", Json::object(), project.id).data["claimNumber"], "CLM-0001");
    EXPECT_EQ(f.record("DIARY_ENTRY", "Monday", Json::object(), project.id).data["entryNumber"], "D-0001");
    EXPECT_EQ(f.record("TIMESHEET", "Week", Json {{"employee", "Sam"}, {"date", "2026-03-02"}}, project.id)
                  .data["timesheetNumber"],
        "TS-001");

    // Archived and deleted records are not visible, so they are not counted.
    auto archived = f.record("DEFECT", "Crack", Json::object(), project.id);
    EXPECT_EQ(archived.data["defectNumber"], "DEF-0001");
    f.writer.lifecycle(archived, workspace::LifecycleAction::Archive).value();
    EXPECT_EQ(f.record("DEFECT", "Chip", Json::object(), project.id).data["defectNumber"], "DEF-0001");

    // A number typed on a new record is kept and is not provisional,
    // whatever the form says; an unnumbered kind gets nothing.
    auto typed = f.record("INVOICE", "Invoice", Json {{"invoiceNumber", "INV-9"}, {"numberProvisional", true}}, project.id);
    EXPECT_EQ(typed.data["invoiceNumber"], "INV-9");
    EXPECT_FALSE(typed.data.contains("numberProvisional"));
    EXPECT_FALSE(f.record("NOTE", "Note", Json::object(), project.id).data.contains("numberProvisional"));

    // An edit keeps the stored number and its mark, whatever the form sends.
    auto edited = f.save(f.input("CONTRACT", "Frame (rev)",
        Json {{"contractNumber", "CON-999"}, {"numberProvisional", false}}, first.entityId));
    EXPECT_EQ(edited.data["contractNumber"], "CON-001");
    EXPECT_EQ(edited.data["numberProvisional"], true);

    // A demo session's numbers are final: they never reach the platform.
    f.session.demo = true;
    auto demo = f.record("ESTIMATE", "Estimate", Json::object(), project.id);
    EXPECT_EQ(demo.data["estimateNumber"], "EST-001");
    EXPECT_EQ(demo.data["numberProvisional"], false);
}

} // namespace project_numbering_test
