/*
 * Builds the Project Safe archive. exportProjectArchive gathers one project, a page of its audit
 * entries and its records of six kinds from the local repositories into an ArchiveInput, and
 * buildArchive turns that into ZIP bytes with a manifest of checksums and counts. A private
 * ZipWriter deflates each member through zlib, appends its local header and data, keeps the
 * matching central directory entry aside, and joins the two with a closing record in finish.
 * memberName cleans record ids and project numbers before they become paths or file names.
 */
#include "projects/ProjectSafe.h"

#include "base/Uuid.h"
#include "database/Repositories.h"
#include "workspace/EntityModel.h"
#include "workspace/RecordWriter.h"

#include <fmt/format.h>
#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace halvern::projects {

// buildArchive writes an empty .keep member for each name here, in this order, so every archive
// carries the full directory set.
const std::array<std::string_view, 138> HVPK_DIRS {"documents", "photos", "rfis", "variations", "diary", "notes",
    "timesheets", "tasks", "defects", "plant", "workforce", "swms", "inductions", "toolbox", "incidents", "observations",
    "licences", "competencies", "training", "compliance", "itps", "checklists", "inspections", "hold_points",
    "witness_points", "ncrs", "commissioning", "practical_completion", "handover", "contracts", "claims", "cost_codes",
    "budgets", "commitments", "purchase_orders", "programmes", "activities", "events", "milestones", "delays", "eots",
    "rates", "takeoffs", "boqs", "estimates", "tenders", "suppliers", "rfqs", "quotes", "deliveries", "delivery_items",
    "receipts", "supplier_contracts", "supplier_performance", "client_access", "decisions", "conversations",
    "notifications", "threads", "messages", "announcements", "subscriptions", "ai_summaries", "ai_requests",
    "talent_profiles", "talent_availability", "placement_requests", "talent_matches", "placements", "catalogues",
    "products", "house_designs", "inclusion_sets", "selection_packages", "brochures", "leads", "visual_assets",
    "visual_collections", "visual_comparisons", "virtual_tours", "websites", "website_pages", "website_snapshots",
    "contacts", "opportunities", "sales_activities", "display_homes", "preconstructions", "business_groups",
    "business_units", "group_library", "library_adoptions", "ai_risks", "ai_proposals", "ai_work_items", "storefronts",
    "communities", "developments", "display_villages", "house_packages", "design_collections", "storefront_snapshots",
    "store_analytics", "supplier_profiles", "supplier_categories", "supplier_showcases", "marketplace_listings",
    "supplier_verifications", "marketplace_analytics", "supplier_enquiries", "talent_listings", "talent_verifications",
    "talent_showcases", "talent_marketplace_analytics", "talent_enquiries", "talent_bookings", "workformations",
    "network_nodes", "network_profiles", "network_listings", "network_connections", "network_referrals",
    "network_analytics", "network_directories", "bi_reports", "bi_dashboards", "bi_metrics", "bi_forecasts",
    "bi_benchmarks", "bi_alerts", "bi_snapshots", "industry_packs", "industry_configurations", "industry_templates",
    "industry_termsets", "industry_dashboards", "industry_policies", "industry_playbooks"};

namespace {

// The audit trail is read as one first page of at most this many entries; anything past it is not
// exported.
constexpr std::size_t kAuditEvents = 500;

// The record kinds the project screen's archive carries, and where.
struct ExportedKind {
    std::string_view type;
    std::string_view dir;
};
// exportProjectArchive creates a map entry for every kind here, so the manifest counts each
// directory even at zero.
constexpr std::array<ExportedKind, 6> kExported {{
    {"DOCUMENT", "documents"},
    {"PHOTO", "photos"},
    {"DIARY_ENTRY", "diary"},
    {"RFI", "rfis"},
    {"NOTE", "notes"},
    {"FOLDER", "variations"},
}};

// --- a small ZIP writer: deflated members, no ZIP64 (archives stay far below 4 GiB) ---

void put16(std::string& out, std::uint32_t value)
{
    // Little-endian: 0x0800 goes out as the byte 0x00, then 0x08.
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

Result<std::string> deflateRaw(std::string_view bytes)
{
    z_stream stream {};
    // Negative window bits ask zlib for raw deflate with no header or trailer of its own, the form
    // a ZIP member stores.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return Error::failed("The archive could not be compressed.");
    // deflateBound is the worst-case output size, so one Z_FINISH call has room to finish;
    // stopping short of Z_STREAM_END fails the member rather than truncating it.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    const auto written = stream.total_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        return Error::failed("The archive could not be compressed.");
    out.resize(written);
    return out;
}

// Builds the archive in memory: members go to m_out as they are added, central entries collect in
// m_central. finish must be the last call, since it moves m_out out of the writer.
class ZipWriter {
public:
    explicit ZipWriter(const std::string& stamp)
    {
        // "YYYY-MM-DDTHH:MM:SS" as the DOS date and time of every member.
        int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
        // Fields sscanf does not reach keep their defaults; a stamp that matches nothing gives
        // year 1980, month 1, day 1, so the date word is (0 << 9) | (1 << 5) | 1 = 33 and the time
        // 0.
        std::sscanf(stamp.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute, &second);
        m_date = static_cast<std::uint32_t>(((std::max(year, 1980) - 1980) << 9) | (month << 5) | day);
        // Seconds are kept in two-second steps: 10:30:45 packs as (10 << 11) | (30 << 5) | 22 =
        // 21462.
        m_time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
    }

    Result<void> add(const std::string& name, std::string_view bytes)
    {
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
        // Empty members, every .keep among them, are stored as method 0 with zero sizes instead of
        // being deflated.
        const bool stored = bytes.empty();
        std::string packed;
        if (!stored)
            packed = HALVERN_TRY(deflateRaw(bytes));
        // The member's offset is taken before its local header is written; the central entry
        // repeats it so readers can find the member.
        const auto offset = static_cast<std::uint32_t>(m_out.size());
        header(m_out, 0x04034b50, false, stored, crc, packed.size(), bytes.size(), name, 0);
        m_out += packed;
        header(m_central, 0x02014b50, true, stored, crc, packed.size(), bytes.size(), name, offset);
        ++m_count;
        // The size is checked after the member is appended, so the buffer may pass
        // kMaxArchiveBytes by one member before the error; buildArchive then returns it and drops
        // the writer.
        if (m_out.size() > kMaxArchiveBytes)
            return Error::failed(fmt::format("The archive would be larger than {} MiB.", kMaxArchiveBytes / (1024 * 1024)));
        return {};
    }

    std::string finish()
    {
        const auto centralOffset = static_cast<std::uint32_t>(m_out.size());
        m_out += m_central;
        put32(m_out, 0x06054b50);
        put16(m_out, 0);
        put16(m_out, 0);
        // The count goes out twice, for this disk and in total, each in a 16-bit field.
        put16(m_out, m_count);
        put16(m_out, m_count);
        put32(m_out, static_cast<std::uint32_t>(m_central.size()));
        put32(m_out, centralOffset);
        put16(m_out, 0);
        return std::move(m_out);
    }

private:
    // One routine writes both header forms: the central one adds the made-by version first and the
    // comment length, disk, attributes and local offset after the shared fields.
    void header(std::string& out, std::uint32_t signature, bool central, bool stored, std::uint32_t crc,
        std::size_t packed, std::size_t size, const std::string& name, std::uint32_t offset) const
    {
        put32(out, signature);
        if (central)
            put16(out, 20); // made by
        put16(out, 20); // needed to extract
        put16(out, 0x0800); // names are UTF-8
        put16(out, stored ? 0 : 8);
        put16(out, m_time);
        put16(out, m_date);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(packed));
        put32(out, static_cast<std::uint32_t>(size));
        put16(out, static_cast<std::uint32_t>(name.size()));
        put16(out, 0); // extra
        if (central) {
            put16(out, 0); // comment
            put16(out, 0); // disk
            put16(out, 0); // internal attributes
            put32(out, 0); // external attributes
            put32(out, offset);
        }
        out += name;
    }

    std::string m_out;
    std::string m_central;
    std::uint32_t m_count = 0;
    std::uint32_t m_date = 0;
    std::uint32_t m_time = 0;
};

// A member's name from a record id: ids are ours, but one pulled from a
// peer is data, so nothing in it may climb out of its directory.
std::string memberName(const std::string& id)
{
    std::string safe;
    for (char c : id)
        safe.push_back((c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) ? '_' : c);
    // Example: "a/b:c" becomes "a_b_c". An empty id, "." or ".." would still name a directory, so
    // each is replaced by a fresh uuidV4.
    if (safe.empty() || safe == "." || safe == "..")
        safe = uuidV4();
    return safe;
}

} // namespace

std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    // libsodium fills the 32-byte digest, and each byte becomes two lower-case hex digits, 64 in
    // all.
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string hex;
    hex.reserve(sizeof digest * 2);
    for (unsigned char byte : digest)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

Result<std::string> buildArchive(const ArchiveInput& input)
{
    ZipWriter zip(input.createdAt);
    Json checksums = Json::object();
    Json counts = Json::object();
    // Members are JSON written as valid UTF-8, so each checksum is the
    // SHA-256 of the member's bytes.
    auto addChecked = [&](const std::string& name, const std::string& bytes) -> Result<void> {
        // The checksum is stored only after add succeeds, so a member refused by the size limit
        // never appears in checksums.
        HALVERN_TRY(zip.add(name, bytes));
        checksums[name] = sha256Hex(bytes);
        return {};
    };
    // These go through zip.add, not addChecked, so checksums cover the records, project.json and
    // audit.json; manifest.json, written last, is not listed either.
    for (auto dir : HVPK_DIRS)
        HALVERN_TRY(zip.add(std::string(dir) + "/.keep", {}));
    // std::map walks directories in key order, each directory's records in the order given.
    for (const auto& [dir, records] : input.entities) {
        for (const auto& record : records) {
            // A record without a string id gets a fresh uuidV4 as its member name; the record
            // itself is written unchanged.
            std::string id = record.contains("id") && record["id"].is_string() ? record["id"].get<std::string>() : uuidV4();
            HALVERN_TRY(addChecked(dir + "/" + memberName(id) + ".json", dumpJson(record, 2)));
        }
        counts[dir] = records.size();
    }
    HALVERN_TRY(addChecked("project.json", dumpJson(Json {{"project", input.project.toJson()}, {"entities", Json::object()}}, 2)));
    Json events = Json::array();
    for (const auto& event : input.audit)
        events.push_back(event.toJson());
    counts["audit_events"] = events.size();
    HALVERN_TRY(addChecked("audit.json", dumpJson(Json {{"exported_at", input.createdAt}, {"events", std::move(events)}}, 2)));
    Json manifest {{"format", std::string(HVPK_FORMAT)}, {"version", HVPK_VERSION}, {"created_at", input.createdAt},
        {"organization_id", input.organizationId}, {"project_id", input.project.id}, {"project_name", input.project.name},
        {"exported_by", input.exportedBy}, {"classification", input.classification}, {"checksums", std::move(checksums)},
        {"counts", std::move(counts)}};
    // The manifest is added last so it can carry every checksum and count gathered above.
    HALVERN_TRY(zip.add("manifest.json", dumpJson(manifest, 2)));
    return zip.finish();
}

Result<ProjectArchive> exportProjectArchive(workspace::RecordWriter& writer, const std::string& projectId)
{
    auto* repositories = HALVERN_TRY(writer.repositories());
    auto found = HALVERN_TRY(repositories->projects.get(projectId));
    // A missing project, a deleted one and one this device may not store give the same not-found
    // error.
    if (!found || found->deletedAt || !writer.mayStoreLocally(found->classification))
        return Error::notFound(fmt::format("No project \"{}\" on this device.", projectId));

    ArchiveInput input;
    input.project = *found;
    input.organizationId = found->orgId;
    input.exportedBy = writer.actor().value_or("unknown");
    input.classification = found->classification.empty() ? std::string("STANDARD") : found->classification;
    // One stamp serves the manifest, audit.json and every member's DOS time.
    input.createdAt = writer.clock().now().toString();
    // The project's own trail: another project's entries do not travel in this one's archive.
    auto audit = HALVERN_TRY(repositories->audit.listForProject(projectId, database::PageRequest::first(kAuditEvents)));
    input.audit = std::move(audit.items);

    // All pages of each kind, archived and deleted included, limited to the classifications this
    // device may store.
    for (const auto& kind : kExported) {
        database::EntityFilter filter;
        filter.entityType = std::string(kind.type);
        filter.projectId = database::ColumnMatch::equals(projectId);
        filter.includeArchived = true;
        filter.includeDeleted = true;
        filter.classifications = writer.storableClassifications();
        auto rows = HALVERN_TRY(database::readAllPages<database::ModuleEntity>(
            [&](const database::PageRequest& page) { return repositories->entities.list(filter, page); }));
        auto& records = input.entities[std::string(kind.dir)];
        for (const auto& row : rows) {
            // Non-object data becomes an empty object; id and _meta are set afterwards, replacing
            // any keys of the same name.
            Json record = row.data.is_object() ? row.data : Json::object();
            record["id"] = row.id;
            record["_meta"] = Json {{"classification", row.classification}, {"sync_version", row.syncVersion}};
            records.push_back(std::move(record));
        }
    }

    ProjectArchive archive;
    archive.projectId = found->id;
    archive.classification = input.classification;
    archive.bytes = HALVERN_TRY(buildArchive(input));
    // The stem goes through memberName, so a code carrying separators cannot make a path of the
    // file name.
    std::string stem = found->code && !found->code->empty() ? *found->code : found->id;
    archive.fileName = memberName(stem) + std::string(HVPK_EXTENSION);
    return archive;
}

void auditExport(workspace::RecordWriter& writer, const ProjectArchive& archive)
{
    writer.audit("export.project_safe", "project", archive.projectId,
        Json {{"classification", archive.classification}, {"size", archive.bytes.size()}});
}

} // namespace halvern::projects
