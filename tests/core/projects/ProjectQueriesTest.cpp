/*
 * Tests the project register, the project overview, region derivation, archive export and the
 * command grants over them. The Register helper wraps a workspace fixture and a ProjectQueries
 * over its writer, and advances the fixture clock before each save so that projects order by
 * change time. Command tests go through the composed application, signing in before calls that
 * need a user and switching device trust on AuthState to see which commands a device keeps. The
 * unzip helper reads an exported archive back with zlib, so the archive test can check its
 * members, manifest and SHA-256 checksums.
 */
#include "../workspace/WorkspaceFixture.h"
#include "projects/ProjectQueries.h"
#include "projects/ProjectSafe.h"
#include "projects/Region.h"
#include "support/ComposedApplicationTest.h"
#include "TestSupport.h"
#include "app/Application.h"
#include "identity/AuthState.h"
#include "Platform.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <zlib.h>

using namespace halvern;
using projects::ProjectQueries;
using projects::RegisterFilter;
using test::WorkspaceFixture;

namespace project_queries_test {

// The fixture is declared before queries, so it is built first and its writer already exists when
// queries is constructed from it.
struct Register {
    WorkspaceFixture f;
    ProjectQueries queries {f.writer};

    // Throws on a refused save, so a test fails at the add that caused it rather than later on an
    // empty result.
    database::Project add(Json fields)
    {
        f.db.clock.advance(std::chrono::seconds(1)); // the register reads newest first
        auto saved = f.projects.save(fields);
        if (!saved)
            throw std::runtime_error(saved.error().message);
        return *saved;
    }

    // Reads only the first page; a limit of 1000 is far above what these tests add, so the names
    // are every match in register order.
    std::vector<std::string> names(RegisterFilter filter = {}, std::int64_t limit = 1000)
    {
        std::vector<std::string> shown;
        auto page = queries.list(filter, database::PageRequest::first(limit)).value();
        for (const auto& row : page.items)
            shown.push_back(row.project.name);
        return shown;
    }
};

// Only the search text is set; every other field of the filter keeps its default.
RegisterFilter searching(std::string text)
{
    RegisterFilter filter;
    filter.search = std::move(text);
    return filter;
}

} // namespace project_queries_test

using namespace project_queries_test;

TEST(ProjectRegion, StateFieldThenAddressWordsThenPostcode)
{
    struct Case {
        std::optional<std::string> state;
        std::optional<std::string> address;
        std::optional<std::string> region;
    };
    // Each row is the state field, the address and the expected region. A recognised state field
    // wins, an unrecognised one falls back to the address, state names and abbreviations match in
    // any letter case, and otherwise the postcode decides, including ACT postcodes that sit among
    // NSW ones (2600, 2618, 2900, 2906, 0200) and NSW ones among ACT ones (2620, 2540).
    const Case cases[] = {
        {"QLD", "12 Pitt St, Sydney NSW 2000", "QLD"}, // a valid state field wins over the address
        {" nsw ", std::nullopt, "NSW"},
        {"XX", "4 Reef Rd, Cairns QLD 4870", "QLD"}, // not a region: the address decides
        {std::nullopt, "1 Kings Way, Perth, Western Australia", "WA"},
        {std::nullopt, "7 Mill Lane, Launceston, Tasmania", "TAS"},
        {std::nullopt, "8 Victoria Street, Brisbane qld", "QLD"},
        {std::nullopt, "22 Victoria Street, Sydney 2000", "NSW"}, // a street named after a state
        {std::nullopt, "3 Baylis St, Wagga Wagga 2650", "NSW"},
        {std::nullopt, "40 Summer St, Orange 2800", "NSW"},
        {std::nullopt, "1 Monaro St, Queanbeyan 2620", "NSW"},
        {std::nullopt, "Unit 4, 12 Smith Street, Canberra 2600", "ACT"},
        {std::nullopt, "2 Anketell St, Tuggeranong 2900", "ACT"},
        {std::nullopt, "Parliament House, Canberra 0200", "ACT"},
        {std::nullopt, "Hall 2618", "ACT"},
        {std::nullopt, "Sutton 2620", "NSW"},
        {std::nullopt, "Banks 2906", "ACT"},
        {std::nullopt, "Jervis Bay 2540", "NSW"},
        {std::nullopt, "1 Mitchell Street, Darwin 0800", "NT"},
        {std::nullopt, "5 Tuckerberry Way, Ocean Grove 3226", "VIC"},
        {std::nullopt, "2 Quarry Road, Hobart 7000", "TAS"},
        {std::nullopt, "Lot 5, Saltbush Estate", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        database::Project project;
        project.state = c.state;
        project.address = c.address;
        // A missing state or address prints as "-", so a failing row can be told apart.
        EXPECT_EQ(projects::deriveRegion(project), c.region) << c.state.value_or("-") << " / " << c.address.value_or("-");
    }
}

TEST(ProjectRegister, FiltersOrderAndTheDevicesLimits)
{
    Register r;
    auto harbour = r.add({{"name", "Harbour Lofts"}, {"code", "JOB-7731"}, {"clientName", "Harlow Group"},
        {"address", "3 Baylis St, Wagga Wagga 2650"}, {"status", "lead"}});
    auto ecole = r.add({{"name", "École Extension"}, {"clientName", "Ng Family"}, {"status", "quoted"}});
    auto ridge = r.add({{"name", "Ridge House"}, {"address", "9 Crest Rd, Canberra 2600"}, {"status", "lead"}});
    auto shelved = r.add({{"name", "Shelved Duplex"}, {"status", "lead"}});
    // Archived through the service flag, unlike Old Warehouse below, which is archived only by its
    // status; the register treats both as archived.
    r.f.projects.setArchived(shelved, true).value();
    r.add({{"name", "Old Warehouse"}, {"status", "archived"}}); // archived by its status, as older records are
    auto gone = r.add({{"name", "Gone Cottage"}, {"status", "lead"}});
    // Deleted, so it is left out even when showArchived is set.
    r.f.projects.remove(gone).value();
    // Sensitive, so the Restricted device later neither lists nor counts it.
    r.add({{"name", "Vault Fitout"}, {"status", "lead"}, {"classification", "SENSITIVE"}});

    // Most recently changed first; archived and deleted projects left out.
    EXPECT_EQ(r.names(), (std::vector<std::string> {"Vault Fitout", "Ridge House", "École Extension", "Harbour Lofts"}));
    // showArchived adds both kinds of archived project in their change order, but never the
    // deleted one.
    RegisterFilter all;
    all.showArchived = true;
    EXPECT_EQ(r.names(all), (std::vector<std::string> {"Vault Fitout", "Old Warehouse", "Shelved Duplex", "Ridge House",
                                "École Extension", "Harbour Lofts"}));

    // Search over name, number, client name and address, letter case folded beyond ASCII.
    EXPECT_EQ(r.names(searching("harlow")), std::vector<std::string> {"Harbour Lofts"});
    EXPECT_EQ(r.names(searching("job-77")), std::vector<std::string> {"Harbour Lofts"});
    EXPECT_EQ(r.names(searching("CREST RD")), std::vector<std::string> {"Ridge House"});
    EXPECT_EQ(r.names(searching("école")), std::vector<std::string> {"École Extension"});
    EXPECT_EQ(r.names(searching("ÉCOLE")), std::vector<std::string> {"École Extension"});
    EXPECT_TRUE(r.names(searching("100%")).empty()) << "a % in the search is a character, not a wildcard";

    // École Extension is quoted, so the status filter drops it.
    RegisterFilter leads;
    leads.status = "lead";
    EXPECT_EQ(r.names(leads), (std::vector<std::string> {"Vault Fitout", "Ridge House", "Harbour Lofts"}));

    // Each row carries its region; the first page carries the figures.
    auto page = r.queries.list(leads).value();
    // With the lead filter: matching is the 3 leads shown; live is the 4 projects neither archived
    // nor deleted, whatever the filter; archived is Shelved Duplex plus Old Warehouse, 2; byStatus
    // counts the live projects, 3 leads and 1 quoted.
    ASSERT_TRUE(page.statistics);
    EXPECT_EQ(page.statistics->matching, 3);
    EXPECT_EQ(page.statistics->live, 4);
    EXPECT_EQ(page.statistics->archived, 2);
    EXPECT_EQ(page.statistics->byStatus,
        (std::vector<std::pair<std::string, std::int64_t>> {{"lead", 3}, {"quoted", 1}}));
    // Ridge House is ACT from "Canberra 2600", Harbour Lofts NSW from "Wagga Wagga 2650", and
    // Vault Fitout has no address, so no region.
    EXPECT_EQ(page.items.at(1).region, "ACT");
    EXPECT_EQ(page.items.at(2).region, "NSW");
    EXPECT_EQ(page.items.at(0).region, std::nullopt);

    // A restricted device neither lists nor counts what it may not hold.
    r.f.onDevice(policy::DeviceTrust::Restricted);
    EXPECT_EQ(r.names(), (std::vector<std::string> {"Ridge House", "École Extension", "Harbour Lofts"}));
    // live falls from 4 to 3 because Vault Fitout is SENSITIVE.
    EXPECT_EQ(r.queries.list({}).value().statistics->live, 3);
    r.f.onDevice(policy::DeviceTrust::BrowserOnly);
    // Lists nothing, although the command test below shows that projects.list itself is still
    // allowed on this device.
    EXPECT_TRUE(r.names().empty());
    (void)harbour;
    (void)ecole;
    (void)ridge;
}

TEST(ProjectRegister, PagesByKeyNeitherSkipNorRepeat)
{
    Register r;
    for (int i = 0; i < 7; ++i)
        r.add({{"name", "Lot " + std::to_string(i)}, {"status", "lead"}});
    // Two projects changed in the same instant: the id breaks the tie.
    r.f.db.clock.advance(std::chrono::seconds(1));
    // Saved without advancing the clock, so both twins share one change time and only the id
    // orders them.
    r.f.projects.save(Json {{"name", "Twin A"}}).value();
    r.f.projects.save(Json {{"name", "Twin B"}}).value();

    std::vector<std::string> seen;
    database::PageRequest request = database::PageRequest::first(3);
    int pages = 0;
    for (;;) {
        auto page = r.queries.list({}, request).value();
        ++pages;
        EXPECT_EQ(page.statistics.has_value(), pages == 1) << "figures come with the first page only";
        for (const auto& row : page.items)
            seen.push_back(row.project.name);
        if (!page.nextCursor)
            break;
        // A project changed while the pages are read moves to the top, never onto a later page twice.
        if (pages == 1)
            r.add({{"name", "Added meanwhile"}});
        request.cursor = page.nextCursor;
    }
    // The 9 projects present at the start, at a limit of 3, give three pages of three; the tenth
    // project added meanwhile is not among them, and no name repeats.
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(seen.size(), 9u);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 9u);
    // Lot 0 was added first, at the earliest time, so newest-first order ends with it.
    EXPECT_EQ(seen.back(), "Lot 0");

    database::PageRequest forged = database::PageRequest::first(3);
    forged.cursor = "not a cursor";
    // A cursor that cannot be read is refused with InvalidArgument rather than treated as the
    // first page.
    auto refused = r.queries.list({}, forged);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidArgument);
    // fromJson rejects a 501-character search and a string where showArchived must be a boolean.
    EXPECT_FALSE(RegisterFilter::fromJson(Json {{"search", std::string(501, 'a')}}));
    EXPECT_FALSE(RegisterFilter::fromJson(Json {{"showArchived", "yes"}}));
}

TEST(ProjectOverview, CountsTheLiveRecordsItMayShowPerKind)
{
    Register r;
    auto project = r.add({{"name", "Kestrel Townhouses"}, {"state", "vic"}});
    auto other = r.add({{"name", "Elsewhere"}});
    // Saves a record of the given type in the project, using the id as both the entity id and the
    // name's suffix; the classification defaults to STANDARD.
    auto in = [&](const std::string& type, const std::string& id, const std::string& level = "STANDARD") {
        auto input = r.f.input(type, type + " " + id, Json::object(), id);
        input.projectId = project.id;
        input.classification = level;
        return r.f.save(input);
    };
    in("NOTE", "n1");
    in("NOTE", "n2");
    auto archived = in("NOTE", "n3");
    // Archived and deleted records below are left out of the counts.
    r.f.service.lifecycleEntity(archived, workspace::LifecycleAction::Archive).value();
    auto deleted = in("TASK", "t1");
    r.f.service.lifecycleEntity(deleted, workspace::LifecycleAction::Delete).value();
    in("TASK", "t2");
    in("RFI", "r1", "SENSITIVE");
    auto elsewhere = r.f.input("NOTE", "Not here", Json::object(), "n9");
    elsewhere.projectId = other.id;
    // A note in the other project, which must not be counted here.
    r.f.save(elsewhere);

    auto overview = r.queries.get(project.id).value();
    ASSERT_TRUE(overview);
    EXPECT_EQ(overview->project.name, "Kestrel Townhouses");
    EXPECT_EQ(overview->region, "VIC");
    // Ten default folders, then the rest largest first.
    EXPECT_EQ(overview->records, (std::vector<workspace::TypeCount> {{"FOLDER", 10}, {"NOTE", 2}, {"RFI", 1}, {"TASK", 1}}));
    // 10 folders + 2 notes + 1 RFI + 1 task = 14.
    EXPECT_EQ(overview->recordTotal, 14);

    r.f.onDevice(policy::DeviceTrust::Restricted);
    EXPECT_EQ(r.queries.get(project.id).value()->recordTotal, 13) << "a sensitive RFI is not counted where it may not be held";

    r.f.onDevice(policy::DeviceTrust::Trusted);
    r.f.projects.remove(other).value();
    // A deleted or unknown project yields an empty result, not an error, since value() succeeds.
    EXPECT_FALSE(r.queries.get(other.id).value()) << "a deleted project has no screen";
    EXPECT_FALSE(r.queries.get("no-such-project").value());
}

namespace project_queries_test {

// The page's grants over the whole application: who may read and change projects.
class ProjectCommandsTest : public test::ComposedApplicationTest {
protected:
    // No one signs in here, so each test starts as an unsigned caller.
    void SetUp() override
    {
        auto started = start(app::Options {}, platform::createMemoryCredentialStore());
        ASSERT_TRUE(started.ok()) << started.error().message;
        ASSERT_TRUE(call("database.open").ok());
    }
};

} // namespace project_queries_test

TEST_F(ProjectCommandsTest, ReadingNeedsCanViewAndChangingNeedsCanEdit)
{
    auto unsigned_ = call("projects.list");
    ASSERT_FALSE(unsigned_);
    EXPECT_EQ(unsigned_.error().code, ErrorCode::Permission);

    ASSERT_TRUE(call("identity.login", {{"email", "dana.whitlock@example.com"}, {"password", "demo"}, {"demoOnly", true}}));
    auto created = call("projects.save", {{"project", {{"name", "Harbour Lofts"}, {"address", "Canberra 2600"}}}});
    ASSERT_TRUE(created) << created.error().message;
    auto id = created->at("id").get<std::string>();

    auto listed = call("projects.list", {{"filter", {{"search", "harbour"}}}, {"page", {{"limit", 10}}}});
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->at("items").size(), 1u);
    // The region comes from "Canberra 2600" in the address.
    EXPECT_EQ(listed->at("items")[0]["region"], "ACT");
    EXPECT_EQ(listed->at("statistics")["matching"], 1);
    auto got = call("projects.get", {{"projectId", id}});
    ASSERT_TRUE(got) << got.error().message;
    // A new project holds only its ten default folders, the same ten the overview test counts.
    EXPECT_EQ(got->at("recordTotal"), 10);
    // An unknown id gives JSON null rather than an error.
    EXPECT_EQ(call("projects.get", {{"projectId", "nope"}}).value(), Json(nullptr));

    // A browser-only device keeps CAN_VIEW and loses CAN_EDIT: it may still ask, but may not change.
    application->service<identity::AuthState>().setDeviceTrust(policy::DeviceTrust::BrowserOnly);
    EXPECT_TRUE(call("projects.list"));
    // All three changing commands are refused with Permission, geocode included, although it names
    // no stored project.
    for (auto [name, args] : {std::pair {"projects.save", Json {{"project", {{"id", id}, {"name", "Renamed"}}}}},
             std::pair {"projects.setArchived", Json {{"projectId", id}, {"archived", true}}},
             std::pair {"projects.geocode", Json {{"address", "1 Smith St"}}}}) {
        auto refused = call(name, args);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().code, ErrorCode::Permission) << name;
    }
    // Nothing was changed on the way.
    application->service<identity::AuthState>().setDeviceTrust(policy::DeviceTrust::Trusted);
    // Trust is restored first, and the reads confirm that neither the name nor the archived flag
    // changed.
    auto after = call("projects.get", {{"projectId", id}});
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(after->at("project")["name"], "Harbour Lofts");
    EXPECT_EQ(after->at("project")["archived"], false);
}

namespace project_queries_test {

// The members of a ZIP file, read back by walking its local headers and
// inflating each with zlib: what any unzip tool would find in it.
std::map<std::string, std::string> unzip(const std::string& bytes)
{
    // ZIP fields are little-endian; these read 16-bit and 32-bit values at a byte offset.
    auto u16 = [&](std::size_t at) { return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8; };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::map<std::string, std::string> members;
    std::size_t at = 0;
    // Stops at the first position that lacks the local file header signature or has fewer than the
    // 30 bytes of a fixed header.
    while (at + 30 <= bytes.size() && u32(at) == 0x04034b50) {
        // Offsets within the local header: method 8, CRC-32 14, compressed size 18, uncompressed
        // size 22, name length 26, extra length 28.
        const auto method = u16(at + 8);
        const auto crc = u32(at + 14);
        const auto packed = u32(at + 18);
        const auto size = u32(at + 22);
        const auto nameLength = u16(at + 26);
        const auto extra = u16(at + 28);
        std::string name = bytes.substr(at + 30, nameLength);
        // The member's data starts after the name and the extra field and runs for the compressed
        // size.
        std::string data = bytes.substr(at + 30 + nameLength + extra, packed);
        // Sized from the header, so one inflate call with Z_FINISH must fill it exactly and reach
        // Z_STREAM_END.
        std::string plain(size, '\0');
        if (method == 8) {
            z_stream stream {};
            // Negative window bits make zlib read raw deflate data with no zlib header, as ZIP
            // stores it under method 8.
            inflateInit2(&stream, -MAX_WBITS);
            stream.next_in = reinterpret_cast<Bytef*>(data.data());
            stream.avail_in = static_cast<uInt>(data.size());
            stream.next_out = reinterpret_cast<Bytef*>(plain.data());
            stream.avail_out = static_cast<uInt>(plain.size());
            EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END) << name;
            inflateEnd(&stream);
        } else {
            // Any other method is taken as stored, with the bytes used as they are.
            plain = data;
        }
        // The CRC-32 of the recovered bytes must match the header's value.
        EXPECT_EQ(crc32(0L, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size())), crc) << name;
        members[name] = plain;
        // Steps past this member's header, name, extra field and data to the next header.
        at += 30 + nameLength + extra + packed;
    }
    // After the last member the next signature must be the central directory's.
    EXPECT_EQ(u32(at), 0x02014b50u) << "the central directory follows the members";
    return members;
}

} // namespace project_queries_test

TEST(ProjectSafe, TheArchiveHoldsTheProjectItsTrailAndItsSiteRecordsChecksummed)
{
    Register r;
    auto project = r.add({{"name", "Kestrel Townhouses"}, {"code", "PRJ-000042"}});
    auto other = r.add({{"name", "Elsewhere"}});
    auto note = [&](const std::string& id, const database::Project& in) {
        auto input = r.f.input("NOTE", "Note " + id, Json {{"body", "Gate code " + id}}, id);
        input.projectId = in.id;
        return r.f.save(input);
    };
    auto kept = note("n1", project);
    auto gone = note("n2", project);
    // Deleted after saving; the manifest still counts it.
    r.f.service.lifecycleEntity(gone, workspace::LifecycleAction::Delete).value();
    // A note in another project, which must appear in no member of this archive.
    note("n9", other);

    auto archive = projects::exportProjectArchive(r.f.writer, project.id).value();
    // The file name is the project's code with the .hvpk extension.
    EXPECT_EQ(archive.fileName, "PRJ-000042.hvpk");
    auto members = unzip(archive.bytes);

    // Each directory is present, even when empty, through its .keep placeholder.
    for (auto dir : projects::HVPK_DIRS)
        EXPECT_TRUE(members.count(std::string(dir) + "/.keep")) << dir;
    auto manifest = Json::parse(members.at("manifest.json"));
    EXPECT_EQ(manifest["format"], "halvern-archive");
    EXPECT_EQ(manifest["version"], 1);
    EXPECT_EQ(manifest["project_id"], project.id);
    EXPECT_EQ(manifest["exported_by"], "user-ada");
    EXPECT_EQ(manifest["counts"]["notes"], 2) << "deleted records travel too";
    EXPECT_EQ(manifest["counts"]["variations"], 10) << "folders are filed under variations";
    // Every member but the placeholders and the manifest is listed with the SHA-256 of its bytes.
    std::size_t checked = 0;
    for (const auto& [name, bytes] : members) {
        if (name == "manifest.json" || name.ends_with("/.keep"))
            continue;
        EXPECT_EQ(manifest["checksums"].value(name, ""), projects::sha256Hex(bytes)) << name;
        ++checked;
    }
    // Equal counts mean the manifest lists no checksum for a member the archive lacks.
    EXPECT_EQ(checked, manifest["checksums"].size());

    auto record = Json::parse(members.at("notes/" + kept.id + ".json"));
    EXPECT_EQ(record["body"], "Gate code n1");
    // The record's _meta holds only its classification and sync version.
    EXPECT_EQ(record["_meta"], (Json {{"classification", "STANDARD"}, {"sync_version", kept.syncVersion}}));
    for (const auto& [name, bytes] : members)
        EXPECT_EQ(bytes.find("Gate code n9"), std::string::npos) << "another project's note is not in " << name;
    auto trail = Json::parse(members.at("audit.json"));
    EXPECT_FALSE(trail["events"].empty());
    EXPECT_EQ(Json::parse(members.at("project.json"))["project"]["name"], "Kestrel Townhouses");

    // An unknown project makes the export fail.
    EXPECT_FALSE(projects::exportProjectArchive(r.f.writer, "no-such-project"));
}

TEST_F(ProjectCommandsTest, AnArchiveNeedsCanExport)
{
    // A supplier reads projects but exports nothing.
    ASSERT_TRUE(call("identity.login", {{"email", "priya.nandakumar@example.net"}, {"password", "demo"}, {"demoOnly", true}}));
    // The id names no project, so the Permission code shows that the grant is checked before any
    // lookup.
    auto refused = call("projects.exportArchive", {{"projectId", "any"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Permission);
    // Saving the archive needs the same grant and is refused the same way.
    auto saved = call("projects.saveArchive", {{"projectId", "any"}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, ErrorCode::Permission);
}
