/*
 * Fills an empty workspace with a fixed demo business, once per database. seedDemoWorkspace checks
 * a settings marker, then, inside one repository transaction, saves five projects through
 * ProjectService, then the organisation-wide and per-project records through the WorkspaceService
 * writer's seed, then two devices and three sync events through the repositories, and finally sets
 * the marker and commits. Every date is an offset from the clock's today or now, so the demo looks
 * current whenever it is seeded. Writer is the one object that performs the project and record
 * writes and counts them into the returned DemoSeedOutcome.
 */
#include "demo/DemoSeed.h"

#include "database/Repositories.h"
#include "projects/ProjectService.h"
#include "workspace/WorkspaceService.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace halvern::demo {

namespace {

// One demo project as fixed data; Writer::project turns it into the JSON fields
// ProjectService::save takes, and its offsets into dates.
struct DemoProject {
    // Written as the project's "id" and reused as the projectId of every Record whose project
    // index points at this entry, so it must stay stable and unique.
    const char* id;
    const char* code;
    const char* name;
    const char* client;
    const char* address;
    // Short state code, kept the same as the state in the address text.
    const char* state;
    // Decimal degrees; these sites are in the southern hemisphere, so latitude is negative and
    // longitude positive.
    double latitude;
    double longitude;
    // Stored as given; the table uses active, preconstruction, on_hold and handover, matching each
    // project's offsets (a handover has a finish already past).
    const char* status;
    // Start and finish, in days from today.
    int startOffset;
    // Used for both endDate and targetEndDate. Negative means already finished: Ocean Grove's -6
    // puts both dates six days before today.
    int finishOffset;
    // Whole cents, so 52'840'000 is a budget of 528,400.00.
    std::int64_t budgetCents;
    const char* projectType;
    const char* description;
};

// Real suburbs, made-up street numbers and clients.
const DemoProject kProjects[] = {
    {"demo-prj-narangba", "EXC-3101", "Wattlebird Crescent Family Home", "Liam & Sophie Tran",
        "14 Wattlebird Crescent, Narangba QLD 4504", "QLD", -27.2016, 152.9617, "active", -96, 84, 52'840'000,
        "new_build", "Four-bedroom single-storey brick veneer home on a 600 m² block."},
    {"demo-prj-castle-hill", "EXC-3102", "Carramar Avenue Knockdown Rebuild", "Deepa & Arjun Mehta",
        "8 Carramar Avenue, Castle Hill NSW 2154", "NSW", -33.7310, 151.0044, "active", -182, 45, 118'500'000,
        "knockdown_rebuild", "Two-storey rebuild after demolition of a 1970s cottage; basement garage."},
    {"demo-prj-kedron", "EXC-3103", "Gympie Road Duplex Pair", "Kedron Living Pty Ltd",
        "112 Hamilton Road, Kedron QLD 4031", "QLD", -27.4041, 153.0293, "preconstruction", 35, 310, 96'200'000,
        "duplex", "Two mirrored three-bedroom duplexes on a corner lot; DA approved, awaiting construction certificate."},
    {"demo-prj-glenelg", "EXC-3104", "Moseley Street Cottage Extension", "Helen Papadopoulos",
        "27 Moseley Street, Glenelg SA 5045", "SA", -34.9806, 138.5146, "on_hold", -140, 20, 38'750'000,
        "renovation", "Rear extension and kitchen to a 1920s sandstone cottage; paused for a heritage review."},
    {"demo-prj-ocean-grove", "EXC-3105", "Tuckerberry Way Coastal Home", "Mark & Jodie Sullivan",
        "5 Tuckerberry Way, Ocean Grove VIC 3226", "VIC", -38.2606, 144.5208, "handover", -330, -6, 74'300'000,
        "new_build", "Lightweight-clad coastal home with a raised deck; practical completion inspection done."},
};

// One workspace entity, passed to the WorkspaceService writer's seed as a SaveEntityInput.
struct Record {
    // Entity type such as "TASK" or "SUPPLIER"; also named in the error message when the write is
    // refused.
    const char* type;
    // Fixed entity id. Other records point at it from their data by this text, as purchase orders
    // do with supplierEntityId and claims with contractEntityId.
    const char* id;
    // Index into kProjects, or -1 for an organisation-wide record.
    int project;
    // Becomes the entity's name and is quoted in a refusal message.
    const char* name;
    // Free-form fields, handed on as the entity's data without changes.
    Json data;
};

// Performs every project and record write of the seed and counts each one that succeeds; it holds
// no transaction itself, so the caller opens one before using it.
class Writer {
public:
    // Keeps references to both services, so they must outlive the Writer; today is copied and
    // fixes the base of every date it produces.
    Writer(workspace::WorkspaceService& service, projects::ProjectService& projects, Date today)
        : m_service(service)
        , m_projects(projects)
        , m_today(today)
    {
    }

    // ISO-style day text for today plus offset days; records() calls it through the Writer it
    // receives, so all dates share one base.
    std::string day(int offset) const { return m_today.plusDays(offset).toString(); }

    // Saves one project and counts it. A failed save returns its error and leaves the count as it
    // was.
    Result<void> project(const DemoProject& p)
    {
        // The demo values map one to one onto project fields; classification is always "STANDARD",
        // and both end dates come from finishOffset.
        Json fields {{"id", p.id}, {"code", p.code}, {"name", p.name}, {"clientName", p.client},
            {"address", p.address}, {"state", p.state}, {"latitude", p.latitude}, {"longitude", p.longitude},
            {"status", p.status}, {"startDate", day(p.startOffset)}, {"endDate", day(p.finishOffset)},
            {"targetEndDate", day(p.finishOffset)}, {"budgetCents", p.budgetCents}, {"projectType", p.projectType},
            {"description", p.description}, {"classification", "STANDARD"}};
        // Any error from save returns at once, before the count below.
        HALVERN_TRY(m_projects.save(fields));
        ++m_outcome.projects;
        return {};
    }

    // Writes one record through the service's seed path; a refusal is turned into a failure that
    // names the record's type and name, with the service's message after it.
    Result<void> record(const Record& r)
    {
        workspace::SaveEntityInput input;
        input.entityType = r.type;
        input.entityId = std::string(r.id);
        // A negative index (org) leaves projectId unset, making the record organisation-wide; any
        // other value must be a valid index into kProjects.
        if (r.project >= 0)
            input.projectId = std::string(kProjects[r.project].id);
        input.name = r.name;
        // Every seeded record carries the "STANDARD" classification, as the projects do.
        input.classification = "STANDARD";
        input.data = r.data;
        // saved is tested for failure and its error's message read; only a success reaches the
        // count.
        auto saved = m_service.writer().seed(input);
        if (!saved)
            return Error::failed(fmt::format("The demo {} \"{}\" was refused: {}", r.type, r.name, saved.error().message));
        // Counts only records the service accepted.
        ++m_outcome.records;
        return {};
    }

    // Returns a reference to the running counts; the caller copies it after commit before setting
    // seeded.
    DemoSeedOutcome& outcome() { return m_outcome; }

private:
    workspace::WorkspaceService& m_service;
    projects::ProjectService& m_projects;
    Date m_today;
    // Counts of projects and records written so far; seeded is not touched here.
    DemoSeedOutcome m_outcome;
};

// Every record of the workspace. Money is in cents; dates come from `w`.
std::vector<Record> records(const Writer& w)
{
    // These names stand for indexes into kProjects and must follow the table's order exactly:
    // Narangba is 0 and OceanGrove 4. Reordering kProjects without reordering this list would
    // attach records to the wrong projects.
    enum { Narangba, CastleHill, Kedron, Glenelg, OceanGrove };
    // The Record::project value for organisation-wide entries such as cost codes, suppliers,
    // contacts and plant.
    const int org = -1;
    // Built fresh on each call, so every date reflects w's today. Money values are cents and are
    // stored as written, not computed: a timesheet's labourCostCents is totalHours times rateCents
    // (8 × 4850 = 38800), and a variation's valueIncGst is valueExGst plus gst (185000 + 18500 =
    // 203500).
    return {
        // --- organisation: cost codes, suppliers, contacts, plant ---
        {"COST_CODE", "demo-cc-01000", org, "01000 Preliminaries & site establishment",
            {{"description", "Preliminaries & site establishment"}, {"group", "preliminaries"}, {"status", "active"}}},
        {"COST_CODE", "demo-cc-03000", org, "03000 Concrete & footings",
            {{"description", "Concrete & footings"}, {"group", "subcontract"}, {"status", "active"}}},
        {"COST_CODE", "demo-cc-03100", org, "03100 Frame & structure",
            {{"description", "Frame & structure"}, {"group", "materials"}, {"status", "active"}}},
        {"COST_CODE", "demo-cc-03200", org, "03200 Roofing",
            {{"description", "Roofing"}, {"group", "subcontract"}, {"status", "active"}}},
        {"COST_CODE", "demo-cc-03500", org, "03500 Electrical",
            {{"description", "Electrical"}, {"group", "subcontract"}, {"status", "active"}}},
        {"SUPPLIER", "demo-sup-timber", org, "Pine Rivers Timber & Truss",
            {{"supplierCode", "PRTT"}, {"abn", "51 824 753 556"}, {"email", "orders@pineriverstruss.example.com.au"},
                {"phone", "07 3285 4410"}, {"address", "9 Kremzow Road, Brendale QLD 4500"},
                {"categories", Json::array({"timber"})}, {"trades", Json::array({"carpenter"})},
                {"paymentTerms", "30 days EOM"}, {"rating", 4}, {"status", "preferred"}}},
        {"SUPPLIER", "demo-sup-concrete", org, "Northside Premix Concrete",
            {{"supplierCode", "NPC"}, {"abn", "33 617 208 941"}, {"email", "dispatch@northsidepremix.example.com.au"},
                {"phone", "07 3881 2200"}, {"address", "140 Dohles Rocks Road, Kallangur QLD 4503"},
                {"categories", Json::array({"concrete"})}, {"trades", Json::array({"concreter"})},
                {"paymentTerms", "14 days"}, {"rating", 4}, {"status", "active"}}},
        {"SUPPLIER", "demo-sup-roofing", org, "Harbourside Roofing Supplies",
            {{"supplierCode", "HRS"}, {"abn", "72 109 385 204"}, {"email", "sales@harbourroofing.example.com.au"},
                {"phone", "02 9679 1180"}, {"address", "3 Anella Avenue, Castle Hill NSW 2154"},
                {"categories", Json::array({"roofing"})}, {"paymentTerms", "30 days"}, {"rating", 3},
                {"status", "active"}}},
        {"SUPPLIER", "demo-sup-electrical", org, "Bayline Electrical Wholesale",
            {{"supplierCode", "BEW"}, {"abn", "19 446 902 731"}, {"email", "trade@bayline.example.com.au"},
                {"phone", "03 5255 3090"}, {"address", "61 The Parade, Ocean Grove VIC 3226"},
                {"categories", Json::array({"electrical"})}, {"trades", Json::array({"electrician"})},
                {"paymentTerms", "30 days EOM"}, {"rating", 5}, {"status", "preferred"}}},
        {"CONTACT", "demo-con-tom", org, "Tom Galloway",
            {{"type", "employee"}, {"trade", "supervisor"}, {"email", "tom.galloway@example.com.au"},
                {"mobile", "0412 555 018"}, {"status", "active"}}},
        {"CONTACT", "demo-con-kira", org, "Kira Nguyen",
            {{"type", "employee"}, {"trade", "carpenter"}, {"mobile", "0423 555 207"}, {"status", "active"}}},
        {"CONTACT", "demo-con-ben", org, "Ben O'Reilly",
            {{"type", "employee"}, {"trade", "labourer"}, {"mobile", "0431 555 662"}, {"status", "active"}}},
        {"CONTACT", "demo-con-sparky", org, "Ravi Chandran",
            {{"type", "subcontractor"}, {"trade", "electrician"}, {"company", "Chandran Electrical"},
                {"abn", "64 213 880 417"}, {"mobile", "0448 555 390"}, {"status", "active"}}},
        {"CONTACT", "demo-con-tran", org, "Sophie Tran",
            {{"type", "client"}, {"email", "sophie.tran@example.net"}, {"phone", "0400 555 731"},
                {"address", "14 Wattlebird Crescent, Narangba QLD 4504"}, {"status", "active"}}},
        {"CONTACT", "demo-con-certifier", org, "Greg Whitford",
            {{"type", "consultant"}, {"company", "Whitford Building Certification"},
                {"email", "greg@whitfordcert.example.com.au"}, {"status", "active"}}},
        {"PLANT_ASSET", "demo-plant-excavator", org, "PA-001",
            {{"assetName", "5-tonne excavator"}, {"category", "excavator"}, {"manufacturer", "Kubota"},
                {"model", "U55-5"}, {"serialNumber", "KBU55-21877"}, {"location", "Narangba site"},
                {"assignedTo", "Tom Galloway"}, {"status", "in_use"}, {"inspectionDate", w.day(-40)},
                {"nextServiceDate", w.day(20)}}},
        {"PLANT_ASSET", "demo-plant-ute", org, "PA-002",
            {{"assetName", "Site ute (tray back)"}, {"category", "vehicle"}, {"manufacturer", "Toyota"},
                {"model", "HiLux SR"}, {"location", "Yard"}, {"assignedTo", "Kira Nguyen"}, {"status", "available"},
                {"nextServiceDate", w.day(55)}}},
        {"PLANT_ASSET", "demo-plant-scaffold", org, "PA-003",
            {{"assetName", "Mobile scaffold tower"}, {"category", "scaffold"}, {"location", "Castle Hill site"},
                {"status", "under_maintenance"}, {"inspectionDate", w.day(-3)}, {"nextServiceDate", w.day(4)},
                {"notes", "Castor lock replaced; re-tag before use."}}},

        // --- Narangba: under way, frame stage ---
        {"DIARY_ENTRY", "demo-diary-nar-1", Narangba, "Frame inspection booked",
            {{"date", w.day(-2)}, {"type", "daily"}, {"title", "Frame inspection booked"},
                {"entryText", "Wall frames plumbed and braced. Certifier booked for frame inspection Thursday."},
                {"weather", "Fine, light westerly"}, {"temperature", "27°C"}, {"rainfall", "0"}}},
        {"DIARY_ENTRY", "demo-diary-nar-2", Narangba, "Trusses delivered",
            {{"date", w.day(-1)}, {"type", "supplier_visit"}, {"title", "Trusses delivered"},
                {"entryText", "Roof trusses arrived from Pine Rivers Timber; two damaged webs noted on the docket."},
                {"weather", "Partly cloudy"}, {"temperature", "29°C"}, {"rainfall", "0"}}},
        {"RFI", "demo-rfi-nar-1", Narangba, "RFI-014",
            {{"title", "Lintel size over the family room slider"},
                {"description", "Drawings show a 3.6 m opening; engineer's schedule lists a 3.0 m lintel."},
                {"assignedTo", "Structural engineer"}, {"dateRaised", w.day(-5)}, {"dueDate", w.day(2)},
                {"status", "awaiting_response"}, {"priority", "high"}}},
        {"TASK", "demo-task-nar-1", Narangba, "Replace damaged truss webs",
            {{"description", "Supplier to swap two trusses before roof sheeting starts."}, {"assignedTo", "Tom Galloway"},
                {"priority", "high"}, {"dueDate", w.day(3)}, {"status", "in_progress"}}},
        {"TASK", "demo-task-nar-2", Narangba, "Confirm kitchen selections with client",
            {{"assignedTo", "Kira Nguyen"}, {"priority", "normal"}, {"dueDate", w.day(10)}, {"status", "open"}}},
        {"TIMESHEET", "demo-ts-nar-1", Narangba, "Kira Nguyen · framing",
            {{"date", w.day(-1)}, {"employee", "Kira Nguyen"}, {"workerType", "employee"}, {"trade", "carpenter"},
                {"costCode", "03100"}, {"startTime", "06:30"}, {"finishTime", "15:00"}, {"breakMinutes", 30},
                {"totalHours", 8}, {"rateCents", 4850}, {"labourCostCents", 38800}, {"status", "submitted"}}},
        {"TIMESHEET", "demo-ts-nar-2", Narangba, "Ben O'Reilly · site clean",
            {{"date", w.day(-1)}, {"employee", "Ben O'Reilly"}, {"workerType", "employee"}, {"trade", "labourer"},
                {"costCode", "01000"}, {"startTime", "07:00"}, {"finishTime", "15:30"}, {"breakMinutes", 30},
                {"totalHours", 8}, {"rateCents", 3600}, {"labourCostCents", 28800}, {"status", "approved"}}},
        {"SWMS", "demo-swms-nar-1", Narangba, "SWMS-007",
            {{"title", "Working at heights — roof framing"}, {"trade", "carpenter"},
                {"workActivity", "Installing trusses and roof battens above 2 m."},
                {"hazards", "Falls from edges; falling objects; manual handling of trusses."},
                {"controls", "Perimeter edge protection, exclusion zone under lifts, two-person lifts."},
                {"ppe", "Harness, hard hat, boots, gloves"}, {"responsiblePerson", "Tom Galloway"},
                {"reviewDate", w.day(60)}, {"status", "active"}}},
        {"INDUCTION", "demo-ind-nar-1", Narangba, "IND-031",
            {{"worker", "Ravi Chandran"}, {"company", "Chandran Electrical"}, {"role", "Electrician"},
                {"inductionType", "project_specific"}, {"date", w.day(-12)}, {"expiry", w.day(353)},
                {"status", "completed"}}},
        {"INSPECTION", "demo-insp-nar-1", Narangba, "INS-022",
            {{"area", "Slab"}, {"inspector", "Greg Whitford"}, {"date", w.day(-60)}, {"result", "pass"},
                {"status", "closed"}, {"notes", "Slab and steel inspected before pour."}}},
        {"PURCHASE_ORDER", "demo-po-nar-1", Narangba, "PO-0142",
            {{"supplierEntityId", "demo-sup-timber"}, {"supplier", "Pine Rivers Timber & Truss"}, {"costCode", "03100"},
                {"amount", 2'468'500}, {"deliveryDate", w.day(-1)},
                {"deliveryAddress", "14 Wattlebird Crescent, Narangba QLD 4504"}, {"status", "partially_received"}}},
        {"CONTRACT", "demo-ctr-nar", Narangba, "HC-2026-011",
            {{"client", "Liam & Sophie Tran"}, {"contractType", "lump_sum"}, {"value", 52'840'000},
                {"startDate", w.day(-96)}, {"endDate", w.day(84)}, {"retentionPct", 5}, {"status", "executed"}}},
        {"PROGRESS_CLAIM", "demo-claim-nar-1", Narangba, "Claim 1 — Deposit",
            {{"claimNumber", "PC-01"}, {"contractEntityId", "demo-ctr-nar"}, {"period", "Deposit"},
                {"claimStage", "deposit"}, {"amountIncGst", 2'642'000}, {"claimedPct", 5}, {"status", "paid"}}},
        {"PROGRESS_CLAIM", "demo-claim-nar-2", Narangba, "Claim 2 — Base",
            {{"claimNumber", "PC-02"}, {"contractEntityId", "demo-ctr-nar"}, {"period", "Base stage"},
                {"claimStage", "custom"}, {"amountIncGst", 7'926'000}, {"claimedPct", 15}, {"status", "certified"}}},
        {"VARIATION", "demo-var-nar-1", Narangba, "VAR-003",
            {{"title", "Upgrade to 900 mm induction cooktop"}, {"type", "client_requested"},
                {"description", "Clients asked for a 900 mm induction cooktop in place of the 600 mm gas unit."},
                {"contractEntityId", "demo-ctr-nar"}, {"valueExGst", 185'000}, {"gst", 18'500},
                {"valueIncGst", 203'500}, {"timeImpactDays", 0}, {"status", "pending_approval"}}},

        // --- Castle Hill: under way, lock-up ---
        {"DIARY_ENTRY", "demo-diary-ch-1", CastleHill, "Rain delay",
            {{"date", w.day(-3)}, {"type", "weather_event"}, {"title", "Rain delay"},
                {"entryText", "32 mm overnight. Site too wet for the bobcat; crew moved to internal fix-out."},
                {"weather", "Heavy rain"}, {"temperature", "19°C"}, {"rainfall", "32"}}},
        {"DIARY_ENTRY", "demo-diary-ch-2", CastleHill, "Windows installed",
            {{"date", w.day(-1)}, {"type", "progress_update"}, {"title", "Windows installed"},
                {"entryText", "All upper-floor windows in and flashed. Lock-up expected next week."},
                {"weather", "Fine"}, {"temperature", "24°C"}, {"rainfall", "0"}}},
        {"RFI", "demo-rfi-ch-1", CastleHill, "RFI-009",
            {{"title", "Basement waterproofing membrane"}, {"description", "Confirm membrane to retaining wall."},
                {"assignedTo", "Architect"}, {"dateRaised", w.day(-20)}, {"dueDate", w.day(-13)},
                {"status", "answered"}, {"priority", "normal"},
                {"response", "Use the torch-on membrane to the full height of the wall."}}},
        {"DEFECT", "demo-def-ch-1", CastleHill, "DEF-021",
            {{"title", "Cracked render to front pier"}, {"location", "Front entry, left pier"},
                {"category", "workmanship"}, {"severity", "medium"}, {"trade", "other"},
                {"assignedTo", "Rendering subcontractor"}, {"dueDate", w.day(7)}, {"status", "assigned"}}},
        {"TASK", "demo-task-ch-1", CastleHill, "Book electrical rough-in inspection",
            {{"assignedTo", "Ravi Chandran"}, {"priority", "normal"}, {"dueDate", w.day(5)}, {"status", "assigned"}}},
        {"TIMESHEET", "demo-ts-ch-1", CastleHill, "Tom Galloway · supervision",
            {{"date", w.day(-1)}, {"employee", "Tom Galloway"}, {"workerType", "employee"}, {"trade", "supervisor"},
                {"costCode", "01000"}, {"totalHours", 6}, {"rateCents", 6200}, {"labourCostCents", 37200},
                {"status", "draft"}}},
        {"INCIDENT", "demo-inc-ch-1", CastleHill, "INC-004",
            {{"date", w.day(-9)}, {"time", "10:40"}, {"peopleInvolved", "Ben O'Reilly"},
                {"description", "Laceration to the left hand while cutting battens; treated on site."},
                {"severity", "first_aid"}, {"rootCause", "Blade guard left up."},
                {"correctiveAction", "Toolbox talk on saw guards; guard checked at pre-start."},
                {"status", "resolved"}}},
        {"NCR", "demo-ncr-ch-1", CastleHill, "NCR-006",
            {{"inspection", "INS-019"}, {"description", "Stair stringer notched beyond the engineer's limit."},
                {"responsibleParty", "Framing crew"}, {"dueDate", w.day(4)}, {"status", "action_required"}}},
        {"INSPECTION", "demo-insp-ch-1", CastleHill, "INS-019",
            {{"area", "Stairs"}, {"inspector", "Tom Galloway"}, {"date", w.day(-6)}, {"result", "fail"},
                {"status", "open"}, {"notes", "Raised NCR-006."}}},
        {"PURCHASE_ORDER", "demo-po-ch-1", CastleHill, "PO-0138",
            {{"supplierEntityId", "demo-sup-roofing"}, {"supplier", "Harbourside Roofing Supplies"},
                {"costCode", "03200"}, {"amount", 1'874'000}, {"deliveryDate", w.day(-30)}, {"status", "received"}}},
        {"CONTRACT", "demo-ctr-ch", CastleHill, "HC-2026-004",
            {{"client", "Deepa & Arjun Mehta"}, {"contractType", "lump_sum"}, {"value", 118'500'000},
                {"startDate", w.day(-182)}, {"endDate", w.day(45)}, {"retentionPct", 5}, {"status", "executed"}}},
        {"PROGRESS_CLAIM", "demo-claim-ch-3", CastleHill, "Claim 3 — Frame",
            {{"claimNumber", "PC-03"}, {"contractEntityId", "demo-ctr-ch"}, {"period", "Frame stage"},
                {"claimStage", "frame"}, {"amountIncGst", 23'700'000}, {"claimedPct", 45}, {"status", "submitted"}}},
        {"VARIATION", "demo-var-ch-1", CastleHill, "VAR-005",
            {{"title", "Rock excavation to basement"}, {"type", "site_condition"}, {"contractEntityId", "demo-ctr-ch"},
                {"description", "Sandstone floater found at 1.2 m; rock breaker hired for two days."},
                {"valueExGst", 1'240'000}, {"gst", 124'000}, {"valueIncGst", 1'364'000}, {"timeImpactDays", 6},
                {"status", "approved"}}},

        // --- Kedron: pre-construction ---
        {"TASK", "demo-task-ked-1", Kedron, "Lodge construction certificate application",
            {{"assignedTo", "Tom Galloway"}, {"priority", "high"}, {"dueDate", w.day(8)}, {"status", "open"}}},
        {"RFI", "demo-rfi-ked-1", Kedron, "RFI-001",
            {{"title", "Stormwater connection point"}, {"description", "Council plan shows two legal points of discharge."},
                {"assignedTo", "Hydraulic engineer"}, {"dateRaised", w.day(-4)}, {"dueDate", w.day(10)},
                {"status", "open"}, {"priority", "normal"}}},
        {"CONTRACT", "demo-ctr-ked", Kedron, "HC-2026-015",
            {{"client", "Kedron Living Pty Ltd"}, {"contractType", "lump_sum"}, {"value", 96'200'000},
                {"startDate", w.day(35)}, {"endDate", w.day(310)}, {"retentionPct", 5}, {"status", "under_review"}}},

        // --- Glenelg: on hold ---
        {"DIARY_ENTRY", "demo-diary-gle-1", Glenelg, "Works paused",
            {{"date", w.day(-15)}, {"type", "delay_event"}, {"title", "Works paused"},
                {"entryText", "Council asked for a heritage assessment of the rear wall; site secured and fenced."},
                {"weather", "Overcast"}, {"temperature", "17°C"}, {"rainfall", "2"}}},
        {"TASK", "demo-task-gle-1", Glenelg, "Send heritage report to council",
            {{"assignedTo", "Tom Galloway"}, {"priority", "critical"}, {"dueDate", w.day(-1)}, {"status", "blocked"}}},

        // --- Ocean Grove: handover ---
        {"DEFECT", "demo-def-og-1", OceanGrove, "DEF-030",
            {{"title", "Sticking laundry door"}, {"location", "Laundry"}, {"category", "finishing"},
                {"severity", "low"}, {"trade", "carpenter"}, {"assignedTo", "Kira Nguyen"}, {"dueDate", w.day(3)},
                {"status", "open"}}},
        {"DEFECT", "demo-def-og-2", OceanGrove, "DEF-031",
            {{"title", "Paint touch-up to hallway"}, {"location", "Hallway"}, {"category", "finishing"},
                {"severity", "low"}, {"trade", "other"}, {"dueDate", w.day(-2)}, {"status", "closed"}}},
        {"INSPECTION", "demo-insp-og-1", OceanGrove, "INS-027",
            {{"area", "Whole house"}, {"inspector", "Greg Whitford"}, {"date", w.day(-6)},
                {"result", "pass_with_conditions"}, {"status", "closed"},
                {"notes", "Practical completion inspection; two minor defects listed."}}},
        {"PROGRESS_CLAIM", "demo-claim-og-6", OceanGrove, "Claim 6 — Practical completion",
            {{"claimNumber", "PC-06"}, {"period", "Practical completion"}, {"claimStage", "practical_completion"},
                {"amountIncGst", 7'430'000}, {"claimedPct", 100}, {"status", "invoiced"},
                {"contractEntityId", "demo-ctr-og"}}},
        {"CONTRACT", "demo-ctr-og", OceanGrove, "HC-2025-027",
            {{"client", "Mark & Jodie Sullivan"}, {"contractType", "lump_sum"}, {"value", 74'300'000},
                {"startDate", w.day(-330)}, {"endDate", w.day(-6)}, {"retentionPct", 5}, {"status", "complete"}}},
        {"PURCHASE_ORDER", "demo-po-og-1", OceanGrove, "PO-0131",
            {{"supplierEntityId", "demo-sup-electrical"}, {"supplier", "Bayline Electrical Wholesale"},
                {"costCode", "03500"}, {"amount", 612'000}, {"status", "closed"}}},
    };
}

// The other devices of the demo business and a little sync history, so that
// the Devices screen and the Sync Center have something to show. Stamps are
// counted back from the clock's now.
struct DemoDevice {
    // Fixed device id; writing it again under the same id goes through devices.upsert.
    const char* id;
    const char* name;
    const char* platform;
    const char* osVersion;
    // Written as the device's trustStatus; the table uses "restricted" and "trusted".
    const char* trust;
    // Minutes before now of the last sync: 95 puts it an hour and 35 minutes back.
    int lastSyncMinutesAgo;
    // Days before now, converted to minutes at seeding: 96 days is 96 × 24 × 60 = 138240 minutes.
    int registeredDaysAgo;
};

// Two devices besides the one running the app, one per trust status.
const DemoDevice kDevices[] = {
    {"demo-dev-site-ipad", "Site iPad - Wattlebird Crescent", "ios", "17.5", "restricted", 95, 96},
    {"demo-dev-office-laptop", "Office laptop", "macos", "14.4", "trusted", 18, 210},
};

// One sync event: its direction, status text and message are written as given, with its time
// counted back from now.
struct DemoHistory {
    const char* id;
    const char* direction;
    const char* status;
    const char* message;
    // Minutes before now of the event; 26 * 60 places the oldest event 1560 minutes, 26 hours,
    // back.
    int minutesAgo;
};

// Listed oldest first: a completed pull, a failed push, then a more recent completed pull.
const DemoHistory kHistory[] = {
    {"demo-se-1", "pull", "COMPLETE", "Pulled 12 changed records from the platform", 26 * 60},
    {"demo-se-2", "push", "FAILED", "Push failed: the connection timed out after 30 s", 3 * 60},
    {"demo-se-3", "pull", "COMPLETE", "Pulled 3 changed records from the platform", 40},
};

// Writes the demo devices and sync history through the repositories directly; the first failed
// write returns its error and stops the rest.
Result<void> seedDevicesAndHistory(database::Repositories& repositories, const Clock& clock)
{
    // Read once, so every stamp of this call is measured from the same instant.
    const auto now = clock.now();
    // Turns minutes-before-now into a stamp text by adding a negative duration; 40 gives now less
    // 40 minutes.
    const auto ago = [&](int minutes) { return now.plus(std::chrono::minutes(-minutes)).toString(); };
    for (const auto& d : kDevices) {
        database::DeviceRegistration device;
        device.id = d.id;
        device.name = d.name;
        device.platform = d.platform;
        device.osVersion = d.osVersion;
        // Every demo device reports the same fixed app version.
        device.appVersion = "1.0.0";
        device.trustStatus = d.trust;
        device.lastSyncAt = ago(d.lastSyncMinutesAgo);
        // The days are converted to minutes before being handed to ago.
        device.registeredAt = ago(d.registeredDaysAgo * 24 * 60);
        // Devices are written before the history, and the first failure returns before any event
        // is logged.
        HALVERN_TRY(repositories.devices.upsert(device));
    }
    for (const auto& h : kHistory) {
        database::SyncEvent event;
        event.id = h.id;
        event.direction = h.direction;
        event.status = h.status;
        event.message = h.message;
        // Each event's creation stamp is counted back from the same now as the devices.
        event.createdAt = ago(h.minutesAgo);
        HALVERN_TRY(repositories.sync.logEvent(event));
    }
    return {};
}

} // namespace

// Seeds the demo workspace unless the marker shows it has been seeded before. Returns the counts
// of projects and records written, with seeded set only after a successful commit.
Result<DemoSeedOutcome> seedDemoWorkspace(workspace::WorkspaceService& service, projects::ProjectService& projects,
    database::Repositories& repositories, const Clock& clock)
{
    // A null value means no seed has run on this database; any stored value, the stamp written
    // below, counts as seeded.
    auto marker = HALVERN_TRY(repositories.settings.get(std::string(kDemoSeededKey)));
    // Already seeded: returns a default outcome without writing, and seeded is left unset.
    if (!marker.is_null())
        return DemoSeedOutcome {};

    // One transaction spans every write below, the marker included; any HALVERN_TRY that fails
    // returns before commit is reached.
    auto scope = HALVERN_TRY(repositories.transaction());
    // today is fixed once here, so every record's day offset shares one base even if the clock
    // passes midnight during the seed.
    Writer writer(service, projects, clock.today());
    // Projects are saved first, before any record that names a project's id.
    for (const auto& project : kProjects)
        HALVERN_TRY(writer.project(project));
    // Records go in the list's order; the first refusal returns its error with the service's
    // message.
    for (const auto& record : records(writer))
        HALVERN_TRY(writer.record(record));
    HALVERN_TRY(seedDevicesAndHistory(repositories, clock));
    // The marker holds the seed's time and is set inside the same transaction, so it is committed
    // together with the data.
    HALVERN_TRY(repositories.settings.set(std::string(kDemoSeededKey), clock.now().toString()));
    HALVERN_TRY(scope.commit());
    // Copied out of the Writer only after commit, so the counts reported belong to a seed that was
    // committed.
    auto outcome = writer.outcome();
    // Marks this outcome as a seed that ran, unlike the early return above.
    outcome.seeded = true;
    return outcome;
}

} // namespace halvern::demo
